#pragma once

#include "video/link/video_proxy_config.h"

namespace VXMediaTrans {

/// What rate control knows of the publisher that it steers. Bitrates are in bit/s. It is called on
/// the transport thread.
class IRateControlTarget {
public:
    virtual ~IRateControlTarget() = default;

    virtual u32 getAppId() const = 0;
    virtual const VideoProxyConfig& getProxyConfig() const = 0;
    virtual bool isPublishing() const = 0;

    /// The encoder's.
    virtual u32 getBitrate() const = 0;
    virtual void setBitrate(u32 bitrate) = 0;

    /// The publisher's copies of the configuration, as of its last refresh.
    virtual bool getFlowCtrlMode() const = 0;
    virtual bool getPublishSwitch94() const = 0;
    virtual bool getPublisherSwitch11() const = 0;
    virtual VideoProxyConfig::BweMode getBweMode() const = 0;

    /// The average of all that was sent in the last seconds, and at least the encoder's bitrate.
    virtual u32 getTotalFlow(u32 seconds) const = 0;
    /// The share of resends and parity in it; 0 while fewer seconds are known.
    virtual double getResendAndFecRatio(u32 seconds) const = 0;
    /// As the sender measures it, in 1/10000.
    virtual u32 getUplinkLossRate() const = 0;
    /// Whether the send queue leaves room for a higher bitrate.
    virtual bool isQueueShort() const = 0;

    /// Drops the backlog and tells the viewers.
    virtual void onNetworkRecovered() = 0;
};

}  // namespace VXMediaTrans
