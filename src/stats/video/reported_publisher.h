#pragma once

#include "stats/video/metrics.h"

namespace VXMediaTrans {

/// What the quality reports ask of a stream's publisher, which enters itself in `VideoStatics` for
/// as long as it lives. Called on the transport thread.
class IReportedPublisher {
public:
    struct State {
        bool publishing = false;
        u32 bitRate = 0;  ///< As configured, in bit/s.
        u32 currentBitRate = 0;
        u32 publishAuth = 0;
        u32 width = 0;
        u32 height = 0;
        u32 lossPercent = 0;
    };

    /// Twenty seconds of the upload.
    struct UploadPeriod {
        u32 sentPackets = 0;
        u32 unacked = 0;
        u32 newUnacked = 0;
        u32 codeRateChanges = 0;
        u32 captureCount = 0;
        u32 cameraSwitches = 0;
    };

    /// Five seconds of it.
    struct RateWindow {
        u32 lowRateSeconds = 0;
        u32 publishRatePercent = 0;
    };

    virtual State getReportState() const = 0;
    // Each of these starts the next period.
    virtual UploadPeriod takeUploadPeriod() = 0;
    /// Seconds count as low below `minBitRate`.
    virtual RateWindow takeRateWindow(u32 minBitRate) = 0;
    virtual void fillMcsStatics(Metrics& item) = 0;

protected:
    ~IReportedPublisher() = default;
};

}  // namespace VXMediaTrans
