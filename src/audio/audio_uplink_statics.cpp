/*
 * Collects round trips and loss runs of the audio uplink in two time windows and answers with
 * their largest or trimmed values. Acknowledgements feed the loss window, round trips feed both
 * the other window and a smoothed value, and the getters read at the time given by the caller. The
 * FEC switch gates only the round trips and the periodic log, so loss runs are gathered even while
 * it is off.
 */
#include "audio/audio_uplink_statics.h"

#include <algorithm>

#include "core/config/vx_dynamic_configs.h"
#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "foundation/stats/rtt_estimator.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxRttMs = 599999;
constexpr u32 kRttGrainMs = 10;
constexpr u32 kLogPeriodTicks = 10;

bool isUplinkFecOn() {
    return VxDynamicConfigsWrapper::isMediaFecSwitchOn(VxDynamicConfigsWrapper::kAudioUplinkFec);
}

}  // namespace

void AudioUplinkStatics::addRtt(u32 rttMs, u32 now) {
    if (!isUplinkFecOn() || rttMs > kMaxRttMs) {
        return;
    }
    const std::lock_guard lock(m_lock);
    // Zero means that there is no sample yet, so the first one is taken whole. In low latency a
    // new sample weighs one fifth: 100 followed by 200 gives (200 + 400) / 5 = 120.
    if (m_curRtt == 0) {
        m_curRtt = rttMs;
    } else if (VXUserInfo::instance()->isLowLatency()) {
        m_curRtt = (rttMs + 4 * m_curRtt) / 5;
    } else {
        m_curRtt = smoothRtt(m_curRtt, rttMs);
    }
    // The window gets multiples of 10 ms and never less than 10, so 47 is stored as 40 and 7 as
    // 10.
    m_rttWindow.add(std::max(rttMs / kRttGrainMs * kRttGrainMs, kRttGrainMs), now);
}

void AudioUplinkStatics::addAckState(u32 seq, u64 olderMask, u8 recentMask, u32 pkgStep, u32 now) {
    constexpr u32 kRecentBits = 8;
    constexpr u32 kOlderBits = 64;

    u32 run = 0;
    u32 longest = 0;
    // Walks from the oldest bit to the newest; a clear bit is a lost packet. With seq 10 and a
    // step of 1, distances of 5 and more are skipped, and a recentMask of 1 leaves three losses in
    // a row.
    for (u32 back = kRecentBits + kOlderBits; back > 0; --back) {
        if (back * 2 * pkgStep >= seq) {
            continue;  // before the stream's first packet
        }
        const u64 bits = back > kRecentBits ? olderMask >> (back - kRecentBits - 1)
                                            : u64{recentMask} >> (back - 1);
        run = (bits & 1) != 0 ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    const std::lock_guard lock(m_lock);
    m_lossWindow.add(longest, now);
}

void AudioUplinkStatics::onTimer(u32 tick, u32 now) {
    if (!isUplinkFecOn() || tick % kLogPeriodTicks != 0) {
        return;
    }
    // The mutex is not recursive and the getters lock it too, so the windows are read directly
    // here.
    const std::lock_guard lock(m_lock);
    if (m_rttWindow.empty() || m_lossWindow.empty()) {
        return;
    }
    logMessage(kLogInfo, "%s audio uplink status statics: uplinkLoss %u,  rtt %u curRtt %u",
               LogTag::kAudioLink, m_lossWindow.kthLargest(1, now, 0),
               m_rttWindow.trimmedMax(now, kRttGrainMs), m_curRtt);
}

void AudioUplinkStatics::reset() {
    const std::lock_guard lock(m_lock);
    m_rttWindow.clear();
    m_lossWindow.clear();
    m_curRtt = 0;
}

u32 AudioUplinkStatics::getMaxLossRun(u32 now) {
    const std::lock_guard lock(m_lock);
    return m_lossWindow.kthLargest(1, now, 0);
}

u32 AudioUplinkStatics::getTrimmedLossRun(u32 now) {
    const std::lock_guard lock(m_lock);
    return m_lossWindow.trimmedMax(now, 0);
}

u32 AudioUplinkStatics::getTrimmedRtt(u32 now) {
    const std::lock_guard lock(m_lock);
    return m_rttWindow.trimmedMax(now, kRttGrainMs);
}

u32 AudioUplinkStatics::getCurRtt() const {
    const std::lock_guard lock(m_lock);
    return m_curRtt;
}

}  // namespace VXMediaTrans
