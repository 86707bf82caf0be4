#pragma once

#include "stats/video/metrics.h"

namespace VXMediaTrans {

class IReportedPublisher;
class StreamManager;
class VideoAppManager;
struct NetAddr;
struct PVideoQualityStatistics;
struct StreamGroupId;

/// Turns the video counters into the quality reports for the servers: one for each watched stream
/// every twenty seconds of its life, and one for each published stream every twentieth tick. The
/// reports are logged too, and go on to the host's statistics. Transport thread only.
class VideoQualityStatistics {
public:
    explicit VideoQualityStatistics(VideoAppManager& app) : m_app(app) {}

    void onTimer(u32 tick, u32 now);
    void reset();

    // Each ends a period early.
    void sendLeaveStatics(u32 now) { sendSenderQualityStatisticsOldBroad(/*leaving=*/true, now); }
    void onSwitchUrl(u32 now, u64 streamId);
    void onCloseStream(u32 now, u64 streamId);

    // The times spent publishing and watching, which are taken once a minute. No server collects
    // them, so they only reach the log.
    void sendSpeakerMcsStatics(u32 now) { passSpeakerMcs(/*cyclic=*/false, now); }
    void sendViewerMcsStatics(u32 now) { passViewerMcs(/*cyclic=*/false, now); }

private:
    using Report = PVideoQualityStatistics;

    enum class Occasion { kTick, kUrlSwitch, kClose };

    struct Period {
        bool fiveMinutes = false;
        bool closing = false;
        u32 now = 0;
    };

    // Watched streams: video_quality_statistics_viewer.cpp
    void sendReceiverQualityStatistics(StreamManager& stream, Occasion occasion, u32 now);
    void assembleReceiverQualityStatistics(StreamManager& stream, Report& report, Period period);
    void fillFlowMetrics(Report& report, u32 p2pSignalBytes) const;
    void fillStreamMetrics(StreamManager& stream, Report& report, Period period) const;
    void concludeStreamPeriod(StreamManager& stream, const Report& report, u32 now) const;
    u32 checkNoVideoReason(StreamManager& stream, u32 now) const;
    void assembleViewerExtMap(u64 streamId, Metrics& ext, Period period) const;
    void fillPureViewerMetrics(Metrics& ext) const;
    void sendAvSyncRate(u64 streamId, const Report& report);
    void passViewerMcs(bool cyclic, u32 now);

    // Published streams, and what both reports share
    void sendSenderQualityStatisticsOldBroad(bool leaving, u32 now);
    bool sendSenderReport(const StreamGroupId& groupId, bool leaving, u32 now);
    void assembleSenderQualityStatistics(u64 streamId, IReportedPublisher& publisher,
                                         Report& report, bool leaving, u32 now) const;
    void passSpeakerMcs(bool cyclic, u32 now);
    void fillCommonExtMetrics(Metrics& ext) const;
    static void fillProxyMetrics(Metrics& ext, const NetAddr& proxy);
    static bool isMcsDue(u32 lastTime, u32 now);

    VideoAppManager& m_app;
    u32 m_lastSpeakerMcsTime = 0;
    u32 m_lastViewerMcsTime = 0;
    bool m_skipNextAvSync = true;
};

}  // namespace VXMediaTrans
