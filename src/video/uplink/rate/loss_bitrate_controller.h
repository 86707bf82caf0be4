#pragma once

#include <atomic>
#include <optional>
#include <vector>

#include "video/uplink/rate/rate_control_target.h"

namespace VXMediaTrans {

/// Steers the encoder's bitrate without a bandwidth estimate: down in steps on heavy resending or
/// long delays, up in steps otherwise, and more gently near where it last had to come down.
/// Bitrates are in bit/s. Used on the transport thread; the atomic members also on the media-task
/// thread.
class LossBitrateController {
public:
    explicit LossBitrateController(IRateControlTarget& target) : m_target(target) {}

    void setRange(u32 min, u32 max, u32 current);
    void onPublishStatusChange();
    void setCycleStamp(u32 now) { m_cycleStamp = now; }

    void onPacketSent(bool isResend);
    /// How long a packet took from its making to its acknowledgement.
    void onRtt(u32 delayMs);
    void setLinkRtt(u32 rttMs) { m_linkRtt = rttMs; }
    /// A packet has gone unacknowledged for too long.
    void markUnack() { m_unack = true; }

    /// Once a second.
    void onBitrateCycle(bool udpReady, u32 now);

private:
    bool decreaseByLoss();
    bool decreaseByDelay(bool udpReady);
    bool increaseByLoss();
    void updateThreshold();
    u32 stepTowardsThreshold() const;
    void decrease(u32 amount, const char* kind);
    void increase(u32 amount);
    void clearCycle();
    double lossPercent() const { return m_resentCount * 100.0 / m_sentCount; }
    u32 step() const;

    IRateControlTarget& m_target;
    u32 m_minBitrate = 0;
    u32 m_maxBitrate = 0;
    u32 m_curBitrate = 0;
    std::optional<u32> m_threshold;
    std::vector<u32> m_decreaseHistory;  ///< The bitrate before each, since the last increase.

    std::atomic<u32> m_cycleStamp = 0;
    std::atomic<bool> m_unack = false;
    std::atomic<u32> m_rttMax = 0;
    std::atomic<u32> m_linkRtt = 0;
    std::atomic<u32> m_sentCount = 0;
    std::atomic<u32> m_resentCount = 0;
};

}  // namespace VXMediaTrans
