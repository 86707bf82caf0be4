#pragma once

#include "stats/video/metrics.h"

namespace VXMediaTrans {

class IReportedPublisher;
class VideoAppManager;
struct PVideoQualityStatistics;
struct StreamSource;
struct ViewerStatData;

/// Makes the host's statistics out of the finished quality reports, and tells it every five
/// seconds whether publishing or watching suffers. Transport thread only.
class VideoAppStatics {
public:
    explicit VideoAppStatics(VideoAppManager& app) : m_app(app) {}

    void onTimer(u32 now);
    void reset();

    /// `hostValues` are the host's own figures of the stream, which go back to it with the rest.
    void reportFlvFlow(u64 streamId, const PVideoQualityStatistics& report,
                       const Metrics& hostValues) const;
    void reportPublisherStat(u64 streamId, IReportedPublisher& publisher,
                             const PVideoQualityStatistics& report, Metrics hostValues) const;

private:
    Metrics makeViewerStats(u64 streamId, const PVideoQualityStatistics& report) const;
    void fillStreamDims(u64 streamId, u32 kind, const StreamSource& source,
                        ViewerStatData& data) const;
    void reportFlowMetric(u64 streamId, u32 kind, u32 line, u32 flow) const;
    void checkPublisherLossNotify(u32 now);
    void notifyPublisherLoss(u64 streamId, IReportedPublisher& publisher) const;
    void checkViewerLossNotify(u32 now);
    bool isOwnNetworkGood(u32 now) const;

    VideoAppManager& m_app;
    u32 m_lastPublisherLossCheck = 0;
    u32 m_lastViewerLossCheck = 0;
};

}  // namespace VXMediaTrans
