#pragma once

#include <span>

#include "foundation/counters.h"
#include "video/downlink/jitter/jitter_buffer.h"

namespace VXMediaTrans {

class AudioQualityStatics;

/// The jitter buffer of an audio stream.
///
/// Any audio frame can start the play, so fast mode ends with the first normal frame that is due.
/// Frames leave a little early when the speaker's play list has run dry. Threads and lock are those
/// of `JitterBuffer`; the lock of the play lists comes after it.
class AudioJitterBuffer : public JitterBuffer {
public:
    /// The window size in `params` is ignored. Only a subclass may pass no holder.
    AudioJitterBuffer(FrameHolder* holder, AudioQualityStatics& statics, const Params& params,
                      bool hasVideo);
    ~AudioJitterBuffer() override;

    void reset() override;
    void setHasVideo(bool hasVideo) override;
    u32 getBufferPlayTime(u32 now) const override;
    u32 getDecodedBufferTime() const override;
    void cutDown(u32 needMs, u32 now) override;
    /// Drops the normal frames captured after `stamp`.
    void cutdownBiggerThanJitterBuffer(u32 stamp);

protected:
    struct AudioState {
        u32 m_lastApplyStamp = 0;  ///< When the pending change was last worked on.
        u32 m_minNormalId = 0;
        u32 m_minFastId = 0;
        u32 m_maxFastId = 0;
        u32 m_firstNormalOutId = 0;
        u32 m_firstFastOutId = 0;
        u32 m_maxFastOutId = 0;
        u32 m_frameDurationMs = FrameBufferInfo::kDefaultDurationMs;
        bool m_fastSkipDone = false;
        u32 m_criticalBlockedSince = 0;
        u32 m_silentOutRun = 0;  ///< Frames in a row that left without speech.
    };

    bool isFrameDue(const FrameBufferInfo& frame, u32 delta, i32 extra, u32 now,
                    u32& waitMs) const override;
    void checkCutDown(u32 now, bool force) override;

    /// Whether a frame that is not due may leave because it continues what is playing.
    virtual bool canReleaseEarly(const FrameBufferInfo& frame, u32 waitMs) const;
    /// For how long the host has been finding nothing to play.
    virtual u32 getTimeSinceLastPlay(u32 now) const;
    virtual void clearOutdatePending(u32 frameId);
    virtual void deleteRawFrames(std::span<const u32> frameIds);

    /// How many ids the frame lies after the last one out; 0 unless it is a later frame of the same
    /// talk spurt.
    u32 getStepsAfterLastOut(const FrameBufferInfo& frame) const;
    void noteFrameOut(const FrameBufferInfo& frame);

    AudioState m_audio;

private:
    void addFrame(bool isFast, const FrameBufferInfo& info) override;
    bool popDueFrame(FrameBufferInfo& out, u32 now) override;
    u32 getMinBeforeHand() const final;
    u32 mapTargetJitter(u32 spreadMs) const override;
    void onLowLatencySample(u32 recvStamp) override;
    void onNormalSample(u32 recvStamp) override;
    void onJitterSample(u32 frameId, u32 packetId, u32 transit, u32 jitter) override;
    u32 getFirstFastCaptureStamp() const override;
    u32 getLastFastCaptureStamp() const override;
    void calcFastFirstDecodeDelta() override;

    void addFastAccssFrame(const FrameBufferInfo& info);
    u32 getPullAheadTime(const FrameBufferInfo& frame) const;
    bool startsNewTalkSpurt(const FrameQueue& queue) const;
    bool takeDueFrame(FrameQueue& queue, u32 delta, i32 extra, FrameBufferInfo& out, u32 now);
    bool takeNormalFrame(FrameBufferInfo& out, u32 now);
    bool takeNormalFrameWithVideo(FrameBufferInfo& out, u32 now);
    bool takeFastFrame(FrameBufferInfo& out, u32 now);
    bool isFastPlayFinished(u32 now) const;
    /// Whether the frame is the one after the last that fast play gave.
    bool continuesFastPlay(const FrameBufferInfo& frame) const;
    void delayToPlayOn(const FrameBufferInfo& frame, u32 now);
    void leaveFastMode(u32 firstNormalFrameId, u32 now);
    void skipOutdatedFrames(FrameQueue& queue, u32 delta, i32 extra, u32 now);
    void logFirstNormalFrame(const FrameBufferInfo& frame, u32 now) const;

    void tryChangeDecodeDelta(u32 now);
    void tryIncreaseDecodeDelta(u32 wantedMs, u32 now);
    void tryDecreaseDecodeDelta(u32 wantedMs, u32 now);
    void adaptLowLatencyDelay(u32 now);
    void prepareIncrease(u32 now, u32 wantedMs, u32 starvedMs);
    void prepareDecrease(u32 now, u32 wantedMs);
    void applyPendingDelta(u32 now);
    void recalcDecodeDelta(u32 now);

    AudioQualityStatics& m_statics;
    const u32 m_createStamp;
    bool m_hasVideo;
    /// Normal ids below the fast ones taken out stay so for every cycle of fast play, which asks
    /// each time: the first is logged whole, then one in `kFastPlayLinesEvery` with the count.
    static constexpr u32 kFastPlayLinesEvery = 1000;
    mutable EveryNth m_idsBehindFastPlayLog{kFastPlayLinesEvery};
};

}  // namespace VXMediaTrans
