#pragma once

#include "stats/video/stream/discontinuity_analyzer.h"
#include "stats/video/stream/recv_frame_time_collector.h"
#include "stats/video/stream/sence_quality.h"
#include "stats/video/stream/video_play_delay.h"
#include "stats/video/stream/video_play_statics.h"
#include "stats/video/stream/video_play_tracer.h"
#include "stats/video/stream/video_stream_error_statics.h"

namespace VXMediaTrans {

class VideoPlayout;

/// All that is measured about one watched stream. Its play-out owns it.
///
/// Any thread may use the getters and `onFrameDiscarded`; the members guard themselves. The other
/// operations belong to the transport thread.
class StreamStatics {
public:
    explicit StreamStatics(VideoPlayout& playout);

    VideoPlayStatics& getPlayStatics() { return m_playStatics; }
    VideoPlayTracer& getPlayTracer() { return m_playTracer; }
    VideoPlayDelay& getPlayDelay() { return m_playDelay; }
    RecvFrameTimeCollector& getTimeCollector() { return m_timeCollector; }
    VideoStreamErrorStatics& getErrorStatics() { return m_errorStatics; }
    VideoSenceQuality& getVideoSenceQuality() { return m_videoSenceQuality; }
    RenderSenceQuality& getRenderSenceQuality() { return m_renderSenceQuality; }
    DiscontinuityAnalyzer& getDiscontinuityAnalyzer() { return m_discontinuityAnalyzer; }

    /// The module dropped the frame on purpose, so the gap is not the network's.
    void onFrameDiscarded(u32 frameId);
    /// The module is about to cause a jump in the play time, which is no stutter to report.
    void setIgnoreBadQualityStamp(u32 now);

    void onTimer(u32 tick, u32 now);
    void reset(u32 now);
    /// Counts a second of the stream's life and returns their number.
    u32 incQualityReportCount() { return ++m_qualityReportCount; }
    /// Notes the last second's frames, and logs them every ten seconds or when forced.
    void logFrameInfo(bool force);

private:
    void calculateTotalDelay(u32 tick);

    VideoPlayout& m_playout;
    VideoPlayStatics m_playStatics;
    VideoSenceQuality m_videoSenceQuality;
    RenderSenceQuality m_renderSenceQuality;
    VideoStreamErrorStatics m_errorStatics;
    VideoPlayTracer m_playTracer;
    VideoPlayDelay m_playDelay;
    RecvFrameTimeCollector m_timeCollector;
    DiscontinuityAnalyzer m_discontinuityAnalyzer;
    std::vector<VideoPlayStatics::FrameCounts> m_frameCounts;  ///< One for each second.
    u32 m_qualityReportCount = 0;
};

}  // namespace VXMediaTrans
