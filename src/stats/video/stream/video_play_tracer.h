#pragma once

#include <mutex>
#include <optional>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class StreamStatics;
class VideoPlayout;
class VideoStatics;
struct AVFrame;
struct PlayDelayRecord;

/// Follows each frame of a stream as it arrives, is decoded, played and drawn, feeds what it sees
/// to the statistics, and tells the host of the first picture.
///
/// The transport, decode and media-task threads come in. The lock guards the state and is not held
/// while anybody is called.
class VideoPlayTracer {
public:
    VideoPlayTracer(VideoPlayout& playout, StreamStatics& statics)
        : m_playout(playout), m_statics(statics) {}

    void onFrameToPlay(const AVFrame& frame);
    void onFrameDecoded(const AVFrame& frame);
    /// Frames captured before `firstKeyPts` belong to the quick start and are not judged.
    void onFramePlayed(const AVFrame& frame, u32 firstKeyPts, u32 now);
    void onVideoFrameDraw(const PlayDelayRecord& record);
    /// The next picture counts as the first again.
    void reset();

    /// From the jitter buffer to the decoder's output, in ms; 0 until known.
    u32 getSmoothedDecodeWait() const;
    /// When the first picture was played; 0 before.
    u32 getStartStamp() const;
    /// Draw time less capture stamp of a frame drawn in the last 300 ms, or 0.
    u32 getRecentRenderDelay(u32 now) const;

private:
    struct DrawnFrame {
        u32 frameId = 0;
        u32 capStamp = 0;
        u32 drawStamp = 0;
    };

    struct State {
        bool startNotified = false;
        bool firstDecodeReported = false;
        u32 startStamp = 0;
        u32 lastArrival = 0;
        u32 smoothedDecodeWait = 0;
        std::optional<DrawnFrame> lastDrawn;
        u32 lastRenderDelay = 0;
        u32 lastRenderStamp = 0;
    };

    void notifyVideoStart(u32 now);
    void checkScene(const AVFrame& frame, u32 now);
    void checkWatchDelay(u32 frameId, u32 now);
    /// Returns the time that the picture stood still before this frame, or 0.
    u32 noteDrawn(const PlayDelayRecord& record);
    void checkRenderScene(const PlayDelayRecord& record);
    VideoStatics& hub() const;

    VideoPlayout& m_playout;
    StreamStatics& m_statics;
    mutable std::mutex m_lock;
    State m_state;
};

}  // namespace VXMediaTrans
