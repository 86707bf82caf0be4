#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class SendFlowMonitor;
class VideoProxyConfig;

/// Lowers the server's bandwidth figure by the loss that the server reports: to somewhat more than
/// is being sent with little loss, to just that with more, and to less with heavy loss. Used on the
/// transport thread.
class LossBandWidthEstimator {
public:
    LossBandWidthEstimator(const VideoProxyConfig& config, const SendFlowMonitor& flow);
    ~LossBandWidthEstimator();

    void reloadConfig();
    void reloadEnable();

    void setLossRate(u32 sent, u32 received);
    u32 getLossRate() const { return static_cast<u32>(m_lossPercent); }
    void setCoderate(u32 bitrate) { m_coderate = bitrate; }
    u32 getCoderate() const { return m_coderate; }

    /// In kbit/s; 0 for 0.
    u32 onBwEstimator(u32 serverKbps, u32 now);

private:
    u32 estimate(u32 serverKbps, u64 sendKbps, u32 now);
    void logEstimate(u32 serverKbps, u32 sendKbps, u32 resultKbps, u32 now);

    const VideoProxyConfig& m_config;
    const SendFlowMonitor& m_flow;

    bool m_enable = false;
    u32 m_attenuationPercent = 0;
    u32 m_attenuationPeriodMs = 0;
    u32 m_increasePercent = 0;
    u32 m_minLossPercent = 0;
    u32 m_maxLossPercent = 0;
    u32 m_sendRatePeriodMs = 0;

    float m_lossPercent = 0;
    u32 m_coderate = 0;
    u32 m_lastStamp = 0;  ///< Of the last attenuation, or when estimating is to begin.
    u32 m_lastLossKbps = 0;
    u32 m_lastLogStamp = 0;
};

}  // namespace VXMediaTrans
