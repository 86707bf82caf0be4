#pragma once

#include <deque>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Estimates the bandwidth from the receiver's reports: up by 8 % a second while little is lost,
/// down with heavy loss, and never above the receiver's own estimate. Bitrates are in bit/s and
/// loss in 1/255. It has no lock.
class SendBandwidthEstimator {
public:
    struct Estimate {
        u32 m_bitrate = 0;
        u8 m_fractionLost = 0;
        u16 m_rttMs = 0;

        friend bool operator==(const Estimate&, const Estimate&) = default;
    };

    void setSendBitrate(u32 bitrate);
    void setMinMaxBitrate(u32 minBitrate, u32 maxBitrate);
    void setCapAtMax(bool capAtMax) { m_capAtMax = capAtMax; }

    void updateReceiverEstimate(u32 bitrate, u32 now);
    void updateReceiverBlock(u8 fractionLost, u16 rttMs, u32 now);
    const Estimate& currentEstimate() const { return m_estimate; }

private:
    struct Sample {
        u32 m_time;
        u32 m_bitrate;
    };

    void updateMinHistory(u32 now);
    void capBitrateToThresholds(u32 now);

    Estimate m_estimate;
    std::deque<Sample> m_minHistory;  ///< Rising; the first is the lowest of the last second.
    u32 m_minBitrate = 0;
    u32 m_maxBitrate = 0;
    bool m_capAtMax = true;
    u32 m_receiverEstimate = 0;
    u32 m_lastDecreaseTime = 0;
    u32 m_lastWarningTime = 0;
};

}  // namespace VXMediaTrans
