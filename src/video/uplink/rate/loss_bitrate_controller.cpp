/*
 * Counts sent and resent packets and the longest delays over a cycle, and turns them into steps of
 * the encoder's bitrate. Each call of the cycle first looks for heavy loss; delay and increases
 * wait until the cycle is four seconds old. A step taken restarts the cycle with empty counters.
 * Bitrates given up by decreases are remembered, and the next increase averages them into a
 * threshold that governs how fast the bitrate climbs.
 */
#include "video/uplink/rate/loss_bitrate_controller.h"

#include <algorithm>
#include <numeric>

#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/bool_text.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kCycleMs = 4000;
constexpr u32 kMaxPlausibleDelayMs = 600000;
constexpr u32 kMinPackets = 80;
constexpr u32 kStepsInRange = 10;
constexpr std::size_t kMaxHistory = 50;
constexpr u32 kNoThresholdInLog = 0xFFFFFFFF;

constexpr u32 kBurstLossPercent = 50;
constexpr u32 kHeavyLossPercent = 35;
constexpr u32 kBurstDecrease = 60000;
constexpr u32 kHeavyDecrease = 40000;

constexpr u32 kSmallIncrease = 10000;
constexpr u32 kMediumIncrease = 20000;
constexpr u32 kLargeIncrease = 30000;

struct Rule {
    u32 limit;
    u32 amount;
};

// The first matching row wins, so delay limits have to fall and loss limits have to rise: 700 ms
// passes over 800 and takes the row of 600.
constexpr Rule kDecreaseAboveDelayMs[] = {{800, 30000}, {600, 15000}, {500, 2000}};
constexpr Rule kIncreaseBelowLossPercent[] = {
    {5, kLargeIncrease}, {11, kMediumIncrease}, {18, kSmallIncrease}};

}  // namespace

void LossBitrateController::setRange(u32 min, u32 max, u32 current) {
    m_minBitrate = min;
    m_maxBitrate = max;
    m_curBitrate = current;
    // The threshold was learnt within the old range. The history of decreases is kept and can
    // still form a new one.
    m_threshold.reset();
}

void LossBitrateController::onPublishStatusChange() {
    // A stamp of 0 makes the next cycle call start a full four seconds; the bitrate and the
    // threshold stay as they are.
    logMessage(kLogInfo, "%s publish status change", LogTag::kVideoBitRate);
    m_cycleStamp = 0;
    clearCycle();
}

void LossBitrateController::onPacketSent(bool isResend) {
    ++m_sentCount;
    // Resends are part of the sent count too, so 20 resends among 100 packets sent are 20 percent.
    m_resentCount += isResend ? 1 : 0;
}

void LossBitrateController::onRtt(u32 delayMs) {
    if (delayMs <= kMaxPlausibleDelayMs && delayMs > m_rttMax) {
        m_rttMax = delayMs;
    }
}

void LossBitrateController::onBitrateCycle(bool udpReady, u32 now) {
    if (m_cycleStamp == 0) {
        m_cycleStamp = now;
    }
    const bool isDue = seqNotOlder(now, m_cycleStamp + kCycleMs);
    if (isDue) {
        logMessage(kLogInfo, "%s rtt %u %u, loss %u %u, cur bitrate %u threshold %u",
                   LogTag::kVideoBitRate, m_rttMax.load(), m_linkRtt.load(), m_sentCount.load(),
                   m_resentCount.load(), m_curBitrate, m_threshold.value_or(kNoThresholdInLog));
    }
    // The order matters: loss is acted on at each call, and a long delay rules out an increase. If
    // none of the three settles the cycle, its counters keep growing and it is due again at the
    // next call.
    if (decreaseByLoss() || (isDue && (decreaseByDelay(udpReady) || increaseByLoss()))) {
        m_cycleStamp = now;
        clearCycle();
    }
}

bool LossBitrateController::decreaseByLoss() {
    // Few packets say little about loss, and the check also avoids dividing by 0. The fraction is
    // dropped, so 50.9 percent is not yet above 50.
    const u32 loss = m_sentCount > kMinPackets ? static_cast<u32>(lossPercent()) : 0;
    if (m_unack || loss > kBurstLossPercent) {
        // For a range of 200000 to 1200000 the step is 100000, so this takes off 150000 and the
        // heavy case below 100000. Narrow ranges fall back on the fixed amounts.
        decrease(std::max(step() + step() / 2, kBurstDecrease), "Brust");
        return true;
    }
    if (loss > kHeavyLossPercent) {
        decrease(std::max(step(), kHeavyDecrease), "Brust");
        return true;
    }
    return false;
}

bool LossBitrateController::decreaseByDelay(bool udpReady) {
    // Without UDP the link's round trip counts as well, and the longer of the two decides.
    const u32 delayMs = udpReady ? m_rttMax.load() : std::max<u32>(m_rttMax, m_linkRtt);
    for (const auto& [limitMs, amount] : kDecreaseAboveDelayMs) {
        if (delayMs > limitMs) {
            decrease(std::min(amount, step()), "MaxDelay");
            return true;
        }
    }
    return false;
}

bool LossBitrateController::increaseByLoss() {
    if (m_sentCount < kMinPackets) {
        // Too few packets to judge: the cycle stays open and goes on collecting.
        return false;
    }
    for (const auto& [limitPercent, amount] : kIncreaseBelowLossPercent) {
        if (lossPercent() < limitPercent) {
            // Has to come before the amount is chosen, since the decreases since the last increase
            // may have just given a threshold.
            updateThreshold();
            increase(m_threshold ? std::min({stepTowardsThreshold(), kLargeIncrease, step()})
                                 : amount);
            break;
        }
    }
    // Loss of 18 percent or more matches no row and leaves the bitrate alone, yet it ends the
    // cycle.
    return true;
}

void LossBitrateController::updateThreshold() {
    const std::vector<u32>& history = m_decreaseHistory;
    if (!history.empty() && history.size() <= kMaxHistory) {
        // The newest counts twice.
        const u64 sum = std::accumulate(history.begin(), history.end(), u64{history.back()});
        // Decreases from 500000 and then 400000 give 1300000 / 3 = 433333. With an empty or
        // overlong history the earlier threshold stays.
        m_threshold = static_cast<u32>(sum / (history.size() + 1));
    }
    m_decreaseHistory.clear();
}

u32 LossBitrateController::stepTowardsThreshold() const {
    // At or above the threshold the gap is 0, which gives the smallest increase instead of a
    // wrapped difference.
    const u32 gap = *m_threshold - std::min(*m_threshold, m_curBitrate);
    const u32 tenth = m_curBitrate / 10;
    if (gap <= kSmallIncrease) {
        return kSmallIncrease;
    }
    if (gap <= kMediumIncrease) {
        return kMediumIncrease;
    }
    return gap <= tenth ? gap : std::max(kLargeIncrease, tenth);
}

void LossBitrateController::decrease(u32 amount, const char* kind) {
    const u32 old = m_curBitrate;
    // Taking off no more than there is keeps the unsigned value from wrapping; the range then
    // lifts it to the minimum.
    m_curBitrate -= std::min(amount, old);
    clampToRange(m_curBitrate, m_minBitrate, m_maxBitrate);
    if (m_curBitrate != old) {
        logMessage(kLogInfo,
                   "%s decrease bitrate by %s from %u to %u, limit %u %u, rtt %u %u, loss %u %u, "
                   "unack:%s",
                   LogTag::kVideoBitRate, kind, old, m_curBitrate, m_minBitrate, m_maxBitrate,
                   m_rttMax.load(), m_linkRtt.load(), m_sentCount.load(), m_resentCount.load(),
                   boolText(m_unack));
        // Only a real change is recorded, so repeated decreases at the minimum do not pull the
        // threshold down.
        m_decreaseHistory.push_back(old);
    }
    m_target.setBitrate(m_curBitrate);
}

void LossBitrateController::increase(u32 amount) {
    const u32 old = m_curBitrate;
    m_curBitrate += amount;
    clampToRange(m_curBitrate, m_minBitrate, m_maxBitrate);
    if (m_curBitrate != old) {
        logMessage(
            kLogInfo,
            "%s increase bitrate by loss rate from %u to %u, limit %u %u, rtt %u %u, loss %u %u",
            LogTag::kVideoBitRate, old, m_curBitrate, m_minBitrate, m_maxBitrate, m_rttMax.load(),
            m_linkRtt.load(), m_sentCount.load(), m_resentCount.load());
    }
    m_target.setBitrate(m_curBitrate);
}

void LossBitrateController::clearCycle() {
    m_unack = false;
    m_rttMax = 0;
    m_linkRtt = 0;
    m_sentCount = 0;
    m_resentCount = 0;
}

u32 LossBitrateController::step() const {
    // A minimum above the maximum gives a step of 0.
    return (m_maxBitrate - std::min(m_minBitrate, m_maxBitrate)) / kStepsInRange;
}

}  // namespace VXMediaTrans
