#pragma once

#include <optional>

#include "video/uplink/rate/send_bandwidth_estimator.h"

namespace VXMediaTrans {

class NetworkChangeObserver {
public:
    virtual ~NetworkChangeObserver() = default;

    /// The total in bit/s that audio and video may send together.
    virtual void OnNetworkChanged(u32 targetBitrate) = 0;
};

/// Keeps a send-side bandwidth estimate within its observer's range, and tells the observer of
/// every change. Used on the transport thread.
class BitrateController {
public:
    /// The first call starts the estimate at `start`; a later one only ever raises it.
    void setBitrateObserver(NetworkChangeObserver& observer, u32 start, u32 min, u32 max);
    /// Without the cap the target may exceed the observer's maximum.
    void setCapAtMax(bool capAtMax);

    void onReceivedReceiverReport(u8 fractionLost, u32 rttMs, u32 now);
    void onReceivedEstimatedBitrate(u32 bitrate, u32 now);

private:
    void maybeTriggerOnNetworkChanged();

    SendBandwidthEstimator m_estimator;
    NetworkChangeObserver* m_observer = nullptr;
    u32 m_minBitrate = 0;
    u32 m_maxBitrate = 0;
    bool m_capAtMax = true;
    std::optional<SendBandwidthEstimator::Estimate> m_lastReported;
};

}  // namespace VXMediaTrans
