#pragma once

#include <atomic>
#include <deque>

#include "video/uplink/rate/rate_control_target.h"

namespace VXMediaTrans {

/// Moves the encoder's bitrate towards the bandwidth that it is told of, leaving room for resends
/// and parity. Bitrates are in bit/s. Used on the transport thread; the atomic members also on the
/// media-task thread.
class VideoBitrateAdjuster {
public:
    explicit VideoBitrateAdjuster(IRateControlTarget& target) : m_target(target) {}

    /// Returns `current` moved into the range.
    u32 setBitrateRange(u32 min, u32 max, u32 current);
    void onPublishStatusChange();
    void setSwitchStamp(u32 now) { m_lastSwitchStamp = now; }
    void requestDecrease() { m_forceDecrease = true; }

    /// From an acknowledgement; it counts only while the server estimates the bandwidth.
    void onBandwidth(u32 bandwidth, u32 now);
    void setBandwidth(u32 bandwidth) { m_bandwidth = bandwidth; }
    u32 getBandwidth() const { return m_bandwidth; }

    // The three rules, of which one runs each second.
    void adjustOnCycle(u32 now);
    void switchBitRate(u32 now);
    /// Returns the bitrate to set, or 0.
    u32 checkCycleOnFlowCtrl(u32 now);

    void updatePeakBandwidth(u32 now);
    /// Whether the last second had plenty of samples, all well above the bitrate.
    bool isBandwidthSustained(u32 now) const;

private:
    struct Sample {
        u32 m_bandwidth;
        u32 m_time;
    };

    bool isCycleDue(u32 now);
    void tryIncreaseBitRate(u32 totalFlow);
    void decreaseBitRate(u32 totalFlow);
    void applyFlowRule(const char* direction, u32 bitrate, u32 totalFlow, double ratio);
    void changeBitRate();
    double recentOverhead() const;
    u32 switchTarget(double overhead) const;
    u32 clamp(u32 bitrate) const;

    IRateControlTarget& m_target;
    std::deque<Sample> m_bandwidthSamples;
    u32 m_peakBandwidth = 0;
    u32 m_minBitrate = 0;
    u32 m_maxBitrate = 0;
    std::atomic<u32> m_bandwidth = 0;
    std::atomic<u32> m_lastSwitchStamp = 0;
    std::atomic<bool> m_forceDecrease = false;
};

}  // namespace VXMediaTrans
