/*
 * Stores the latest bandwidth and turns it into an encoder bitrate through one of three cycles:
 * adjustOnCycle, switchBitRate or checkCycleOnFlowCtrl. They share the bandwidth and the stamp of
 * the last switch, and a zero in either means that there is nothing to act on yet. The bitrates
 * they compute pass through clamp, so setBitrateRange has to come first. The samples kept beside
 * the bandwidth serve only the peak and the check for a sustained recovery.
 */
#include "video/uplink/rate/video_bitrate_adjuster.h"

#include <algorithm>

#include "foundation/keep_last.h"
#include "foundation/log.h"
#include "foundation/numeric.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

using BweMode = VideoProxyConfig::BweMode;

constexpr u32 kCycleMs = 4000;
constexpr u32 kFlowSeconds = 10;
constexpr u32 kSmallStep = 10000;
constexpr u64 kTenPercent = 10;
constexpr double kIncreaseFactor = 1.1;
constexpr double kUsableShare = 0.95;
constexpr double kMaxOverhead = 0.5;

constexpr u32 kMinSwitchPauseMs = 1000;
constexpr u32 kSmallChangePauseMs = 5000;
constexpr u32 kBigChange = 50000;

constexpr std::size_t kMaxSamples = 5000;
constexpr u32 kPeakSpanMs = 10000;
constexpr u32 kSustainedSpanMs = 1000;
constexpr u32 kSustainedSamples = 31;
constexpr double kSustainedMargin = 1.5;

u32 kbps(u32 bitrate) {
    return bitrate / 1000;
}

bool isBigChange(u32 from, u32 to) {
    const u64 change = std::max(from, to) - std::min(from, to);
    // Either 50,000 bit/s or a tenth of the old bitrate is enough: 300,000 to 330,000 counts as
    // big by its share. A start from 0 skips the division.
    return change >= kBigChange || (from != 0 && change * 100 / from >= kTenPercent);
}

}  // namespace

u32 VideoBitrateAdjuster::setBitrateRange(u32 min, u32 max, u32 current) {
    if (max < min) {
        logMessage(kLogInfo, "%s %u error bitRate range min %u, max %u", LogTag::kVideoBitRate,
                   m_target.getAppId(), min, max);
    }
    // std::clamp requires a minimum no higher than the maximum. A reversed range of 500,000 to
    // 300,000 therefore collapses to 300,000 at both ends.
    m_minBitrate = std::min(min, max);
    m_maxBitrate = max;
    logMessage(kLogInfo, "%s %u set bitRate range cur %u, min %u, max %u", LogTag::kVideoBitRate,
               m_target.getAppId(), clamp(current), m_minBitrate, m_maxBitrate);
    return clamp(current);
}

void VideoBitrateAdjuster::onPublishStatusChange() {
    logMessage(kLogInfo, "%s %u on publish status change", LogTag::kVideoBitRate,
               m_target.getAppId());
    m_bandwidthSamples.clear();
}

void VideoBitrateAdjuster::onBandwidth(u32 bandwidth, u32 now) {
    // A zero keeps the previous bandwidth in force instead of stopping the cycles.
    if (bandwidth == 0 || m_target.getProxyConfig().bweMode() != BweMode::kServer) {
        return;
    }
    m_bandwidth = bandwidth;
    pushKeepingLast(m_bandwidthSamples, {bandwidth, now}, kMaxSamples);
}

bool VideoBitrateAdjuster::isCycleDue(u32 now) {
    // The first call only starts the clock and is not due; after that a call is due once 4 s have
    // passed, and restarts the clock. The stamp is read once because the first frame may set it
    // from another thread.
    const u32 last = m_lastSwitchStamp;
    const bool isDue = last != 0 && seqNotOlder(now, last + kCycleMs);
    if (last == 0 || isDue) {
        m_lastSwitchStamp = now;
    }
    return isDue;
}

void VideoBitrateAdjuster::adjustOnCycle(u32 now) {
    if (!isCycleDue(now)) {
        return;
    }
    // Taken and cleared in one step, as the request may come from another thread. It is used up on
    // each due cycle, even if there is no bandwidth yet or the mode ignores it.
    const bool isForced = m_forceDecrease.exchange(false);
    if (m_bandwidth == 0) {
        return;
    }
    const BweMode mode = m_target.getProxyConfig().bweMode();
    if (mode == BweMode::kClient) {
        changeBitRate();
    } else if (mode == BweMode::kServer) {
        const u32 totalFlow = m_target.getTotalFlow(kFlowSeconds);
        // A forced pass rules out an increase, but decreaseBitRate still applies its own threshold
        // to the flow.
        if (isForced || totalFlow >= m_bandwidth) {
            decreaseBitRate(totalFlow);
        } else {
            tryIncreaseBitRate(totalFlow);
        }
    }
}

void VideoBitrateAdjuster::tryIncreaseBitRate(u32 totalFlow) {
    // The caller comes here only with a flow below the bandwidth, so this cannot wrap.
    const u64 spare = m_bandwidth - totalFlow;
    if (spare < kSmallStep) {
        return;
    }
    if (m_target.getFlowCtrlMode() && !m_target.isQueueShort()) {
        logMessage(kLogInfo, "tryIncreaseBitRate, flow ctrl not allow increase bitrate!!!");
        return;
    }
    const u32 current = m_target.getBitrate();
    const double ratio = m_target.getResendAndFecRatio(kFlowSeconds);
    // Near the limit the step is small: at a bandwidth of 2,000,000 and a flow of 1,850,000 the
    // spare is 7 %, so 10,000 is added; at a flow of 1,500,000 it is 25 %, so the bitrate grows by
    // a tenth.
    const double wanted =
        spare * 100 / m_bandwidth < kTenPercent ? current + kSmallStep : current * kIncreaseFactor;
    // Resends and parity come on top of the encoder's output, so they are divided out of the cap:
    // 2,000,000 with a ratio of 0.25 allows 1,520,000.
    const u32 bitrate =
        clamp(saturatingCast<u32>(std::min(wanted, m_bandwidth * kUsableShare / (1 + ratio))));
    // The cap may lie below the current bitrate; lowering is left to decreaseBitRate.
    if (bitrate >= current) {
        applyFlowRule("increase", bitrate, totalFlow, ratio);
    }
}

void VideoBitrateAdjuster::decreaseBitRate(u32 totalFlow) {
    // The margin of 10,000 keeps a flow that hovers around the bandwidth from lowering the bitrate
    // each cycle.
    if (totalFlow < u64{m_bandwidth} + kSmallStep) {
        return;
    }
    const double ratio = m_target.getResendAndFecRatio(kFlowSeconds);
    const u32 bitrate = clamp(saturatingCast<u32>(m_bandwidth / (1 + ratio)));
    // The clamp may have lifted the result to the minimum, above the current bitrate, and a
    // decrease must not raise it.
    if (bitrate <= m_target.getBitrate()) {
        applyFlowRule("decrease", bitrate, totalFlow, ratio);
    }
}

void VideoBitrateAdjuster::applyFlowRule(const char* direction, u32 bitrate, u32 totalFlow,
                                         double ratio) {
    if (bitrate != m_target.getBitrate()) {
        logMessage(kLogInfo,
                   "%s %u %s bitRate to newBitRate %u kbps, totalBitRate %u kbps, maxResendRatio "
                   "%.4f, bandWidth %u kbps",
                   LogTag::kVideoBitRate, m_target.getAppId(), direction, kbps(bitrate),
                   kbps(totalFlow), ratio, kbps(m_bandwidth));
    }
    m_target.setBitrate(bitrate);
}

void VideoBitrateAdjuster::changeBitRate() {
    u32 bitrate = m_bandwidth;
    // Above the maximum the overhead is not deducted, and the clamp below gives the maximum.
    // Otherwise 1,000,000 with a ratio of 0.2 gives 800,000, and a ratio of 1 or more gives half
    // the bandwidth, since the subtraction would reach zero or wrap.
    if (bitrate <= m_maxBitrate) {
        const auto overhead =
            saturatingCast<u32>(bitrate * m_target.getResendAndFecRatio(kFlowSeconds));
        bitrate = bitrate > overhead ? bitrate - overhead : bitrate / 2;
    }
    bitrate = clamp(bitrate);
    if (bitrate != m_target.getBitrate()) {
        logMessage(kLogInfo, "%s %u change bitRate to %ukbs", LogTag::kVideoBitRate,
                   m_target.getAppId(), kbps(bitrate));
    }
    m_target.setBitrate(bitrate);
}

u32 VideoBitrateAdjuster::checkCycleOnFlowCtrl(u32 now) {
    const u32 last = m_lastSwitchStamp;
    if (last == 0) {
        m_lastSwitchStamp = now;
        return 0;
    }
    if (now - last < kMinSwitchPauseMs || m_bandwidth == 0) {
        return 0;
    }
    const u32 current = m_target.getBitrate();
    const double overhead = recentOverhead();
    const u32 target = switchTarget(overhead);
    // Up to 5 s after the last switch only a big change goes through; later any change does.
    // Within the first second nothing does.
    if (now - last <= kSmallChangePauseMs && !isBigChange(current, target)) {
        return 0;
    }
    const bool canIncrease = m_target.isQueueShort();
    if (target != current) {
        logMessage(kLogInfo,
                   "%s %u checkCycleOnFlowCtrl switch bitRate %u to %u kbps, bandWidth %u kbps, "
                   "resendAndFecRation %.4f bCanIncrease %u now %u lastSwitchStamp %u",
                   LogTag::kVideoBitRate, m_target.getAppId(), kbps(current), kbps(target),
                   kbps(m_bandwidth), overhead, canIncrease, now, last);
    }
    // Restarted even when the queue forbids the increase, so a refused increase waits through the
    // pauses again.
    m_lastSwitchStamp = now;
    return canIncrease || target <= current ? target : 0;
}

void VideoBitrateAdjuster::switchBitRate(u32 now) {
    // The cycle check stands first so that its clock keeps running while no bandwidth is known.
    if (!isCycleDue(now) || m_bandwidth == 0) {
        return;
    }
    const double overhead = recentOverhead();
    const u32 target = switchTarget(overhead);
    if (target != m_target.getBitrate()) {
        logMessage(kLogInfo,
                   "%s %u switch bitRate to newBitRate %u kbps, bandWidth %u kbps, "
                   "resendAndFecRation %.4f",
                   LogTag::kVideoBitRate, m_target.getAppId(), kbps(target), kbps(m_bandwidth),
                   overhead);
    }
    m_target.setBitrate(target);
}

double VideoBitrateAdjuster::recentOverhead() const {
    // The bound leaves at least half the bandwidth to the video, however much was resent in the
    // last second.
    return std::min(m_target.getResendAndFecRatio(1), kMaxOverhead);
}

u32 VideoBitrateAdjuster::switchTarget(double overhead) const {
    // A fall takes effect in one step, a rise by at most a tenth: with 2,000,000 and an overhead
    // of 0.1 the path allows 1,800,000, but from 1,000,000 the target is 1,100,000.
    return clamp(saturatingCast<u32>(
        std::min(m_bandwidth * (1 - overhead), m_target.getBitrate() * kIncreaseFactor)));
}

u32 VideoBitrateAdjuster::clamp(u32 bitrate) const {
    return std::clamp(bitrate, m_minBitrate, m_maxBitrate);
}

void VideoBitrateAdjuster::updatePeakBandwidth(u32 now) {
    std::erase_if(m_bandwidthSamples, [now](const Sample& sample) {
        return seqNewer(now, sample.m_time + kPeakSpanMs);
    });
    // Computed anew from the samples left, so the peak falls as old ones expire, and is 0 when
    // none remain.
    m_peakBandwidth = 0;
    for (const Sample& sample : m_bandwidthSamples) {
        m_peakBandwidth = std::max(m_peakBandwidth, sample.m_bandwidth);
    }
}

bool VideoBitrateAdjuster::isBandwidthSustained(u32 now) const {
    const double least = kSustainedMargin * m_target.getBitrate();
    // The size is checked first because the iterator arithmetic needs 31 samples. All of the last
    // 31 must be from the last second and reach 1.5 times the encoder's bitrate: at 1,000,000, a
    // single one below 1,500,000 fails the check.
    return m_bandwidthSamples.size() >= kSustainedSamples &&
           std::all_of(m_bandwidthSamples.end() - kSustainedSamples, m_bandwidthSamples.end(),
                       [=](const Sample& sample) {
                           return seqNotOlder(sample.m_time, now - kSustainedSpanMs) &&
                                  sample.m_bandwidth >= least;
                       });
}

}  // namespace VXMediaTrans
