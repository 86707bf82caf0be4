#pragma once

#include <string>
#include <vector>

#include "video/downlink/jitter/jitter_buffer.h"

namespace VXMediaTrans {

/// The jitter buffer of a video stream.
///
/// Normal play has to begin with a key frame, so every frame before the first key frame that came
/// outside the backlog plays from the fast queue. The delta is steered a few ms per released frame,
/// which the eye does not notice. Threads and lock are those of `JitterBuffer`.
class VideoJitterBuffer final : public JitterBuffer {
public:
    VideoJitterBuffer(FrameHolder& holder, const Params& params);
    ~VideoJitterBuffer() override;

    void reset() override;
    u32 getBufferPlayTime(u32 now) const override;
    void increaseDecodeDelta(u32 ms) override;
    void decreaseDecodeDelta(u32 ms) override;
    bool isSmoothIncreasing() const override { return locked(m_video.m_smoothChange) > 0; }

    /// Whether the time has come to show the picture with this presentation stamp.
    bool isFrameLate(bool useFastDelta, u32 stamp, u32 now) const;
    /// 0 until it has come.
    u32 getFirstNormalIFrameId() const { return locked(m_video.m_firstNormalIFrameId); }
    /// Whether the decoder, taking this frame, has reached the first normal I frame: true once per
    /// start, for the first frame at or after it, as a discard may have taken that key frame.
    bool takeFirstNormalIFrameTurn(u32 frameId);
    /// Skips to a key frame that lies about `ms` ahead; false when there is none.
    bool cutToKeyFrame(u32 ms);

private:
    struct VideoState {
        u32 m_firstFastICapStamp = 0;
        u32 m_firstNormalIFrameId = 0;
        bool m_firstNormalTurnTaken = false;
        u32 m_firstFastOutFrameId = 0;
        u32 m_firstNormalOutFrameId = 0;
        i32 m_smoothChange = 0;          ///< The change of the delta still to be made.
        bool m_smoothForced = false;     ///< A/V sync ordered it, so it runs to its end.
        bool m_playsOnFromFast = false;  ///< Normal play waited for the fast frames before it.
        bool m_fastWaitGivenUp = false;  ///< Those frames stopped falling due.
        u32 m_fastWaitRaise = 0;         ///< What the wait added to the decode delta.
    };

    void addFrame(bool isFast, const FrameBufferInfo& info) override;
    bool popDueFrame(FrameBufferInfo& out, u32 now) override;
    u32 getMinBeforeHand() const override;
    u32 mapTargetJitter(u32 spreadMs) const override;
    void onLowLatencySample(u32 recvStamp) override;
    void onNormalSample(u32 recvStamp) override;
    void checkCutDown(u32 now, bool force) override;
    u32 getFirstFastCaptureStamp() const override;
    u32 getLastFastCaptureStamp() const override;
    void calcFastFirstDecodeDelta() override;
    bool isWithinFirstFastWait(u32 /*now*/, u32 /*waitMs*/) const override { return false; }

    void addFastFrame(const FrameBufferInfo& info);
    void handOverFastFrames();
    bool popNormalFrame(FrameBufferInfo& out, u32 now);
    bool waitsForFastFrames(i32 extra, u32 now);
    bool popFastFrame(FrameBufferInfo& out, u32 now);
    bool popIfDue(FrameQueue& queue, u32 delta, i32 extra, FrameBufferInfo& out, u32 now);
    void leaveFastMode(u32 firstNormalFrameId, u32 now);
    std::vector<u32> cutToFrame(u32 frameId);

    void smoothIncrease(u32 ms, bool force);
    void smoothDecrease(u32 ms, bool force);
    void applySmoothStep();
    void stopNeedlessSmoothChange();
    void decideSmoothChange(u32 now);
    std::string describeDelay() const;
    void applyLowLatencyStep();
    void compareWithTarget(u32 now);
    void prepareIncrease(u32 wantedMs, u32 now);
    void prepareDecrease(u32 wantedMs, u32 now);

    VideoState m_video;
};

}  // namespace VXMediaTrans
