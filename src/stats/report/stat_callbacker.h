#pragma once

#include <map>
#include <string>

#include "stats/video/metrics.h"

namespace VXMediaTrans {

/// Keys of a viewer's StatEvent.
struct ViewerStat {
    enum : u32 {
        kProxyIp = 0,
        kPublishing = 49,
        kLossRate = 50,
        kRtt = 51,
        kAllBytes = 311,
        kProxyBytes = 312,
        kBadFrames = 523,
        kRefusedFrames = 524,
        kBadFramesCopy = 525,
        kInterval = 528,
        kIsP2P = 530,
        kLine = 535,
        kTheoryP2p = 536,
        kSwitchP2p = 537,
        kRenderBadFrames = 538,
        kBadFrames5Min = 539,
        kBadQualityCode = 540,
        kWatchDelay = 571,
        kTotalDelay = 572,
        kPlayDelay = 574,
    };

    /// Keys of its maps by stream. The decoder's three come from the host.
    enum PerStream : u32 {
        kRecvBitRate = 0,
        kDecodeResolution = 564,
        kDecodeFrameRate = 565,
        kDecodeBitRate = 566,
        kReceivedFrames = 567,
        kLostFrames = 568,
        kDiscardedFrames = 569,
        kPicturesAdded = 570,
    };
};

/// Keys of a publisher's StatEvent.
struct PublisherStat {
    enum : u32 {
        kAppId = 0,
        kUploadKilobytes = 1,
        kPublishRate = 2,
        kProxyIp = 3,
        kLossPercent = 4,
        kRtt = 5,
        kLine = 535,
    };

    /// Keys of its maps by stream. All but the first come from the host's encoder.
    enum PerStream : u32 {
        kSendBitRate = 22,
        kCaptureResolution = 101,
        kCaptureFrameRate = 102,
        kWantedResolution = 103,
        kWantedFrameRate = 104,
        kWantedBitRate = 105,
        kDynamicBitRate = 106,
        kRealResolution = 107,
        kRealFrameRate = 108,
        kRealBitRate = 109,
    };
};

using MetricsByStream = std::map<u64, Metrics>;

struct ViewerStatData {
    Metrics stats;
    MetricsByStream streamStats;
    std::string streamName;
    std::string host;
    u32 bitRate = 0;
    std::string streamUrl;  ///< Without its query.
};

/// Gathers the video statistics for the host and delivers them: the viewer's at the next second,
/// the publisher's every twenty. Transport thread only.
class StatCallbacker {
public:
    void onTimer(u32 tick);
    void updateViewerStat(u64 streamId, ViewerStatData update);
    void updatePublisherStat(Metrics stats, MetricsByStream streamStats);
    /// These two deliver what is waiting at once.
    void closeViewerStream(u64 streamId);
    void notifyPublisherStat();

private:
    void notifyViewerStat();

    std::map<u64, ViewerStatData> m_viewerStats;
    Metrics m_publisherStats;
    MetricsByStream m_publisherStreamStats;
};

}  // namespace VXMediaTrans
