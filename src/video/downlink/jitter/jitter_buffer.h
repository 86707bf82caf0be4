#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "video/downlink/jitter/frame_queue.h"
#include "video/downlink/jitter/jitter_buffer_info.h"
#include "video/downlink/jitter/jitter_history.h"
#include "video/downlink/jitter/max_play_jitter_window.h"
#include "video/downlink/jitter/transit_diff_meter.h"

namespace VXMediaTrans {

class FrameHolder;
class JitterTraceLogger;

/// Decides when each frame of one audio or video stream is due for decoding.
///
/// A frame is due when  now + before-hand  passes  capture stamp + decode delta + external jitter.
/// - The *decode delta* maps the sender's clock onto ours and so sets the play-out delay. It is
///   first set when the buffer holds a *gate* of media, then steered by the measured transits. It
///   wraps like a stamp, and 0 means "not set".
/// - *Before-hand* is the head start that decoding needs.
/// - *External jitter* is the extra delay with which A/V sync lines the picture up with the sound.
///
/// A stream starts in *fast mode*: frames of the server's backlog wait in a queue of their own and
/// play at once by the *fast decode delta*, until the first frame leaves the normal queue. The
/// audio and the video buffer of a stream are *partners* and agree on that delta.
///
/// The transport thread inserts; the decode and media-task threads release and steer. Every public
/// operation takes the one recursive lock, and every protected one expects it to be held. A
/// holder's lock comes before this one.
class JitterBuffer {
public:
    enum class Type { kAudio, kVideo };

    struct Params {
        u64 m_uid = 0;
        u64 m_streamId = 0;
        u32 m_appId = 0;
        u32 m_minBufferMs = 0;
        u32 m_resendJitterMs = 0;
        u32 m_windowSize = 0;  ///< How many recent transits are ranked.
    };

    JitterBuffer(const JitterBuffer&) = delete;
    JitterBuffer& operator=(const JitterBuffer&) = delete;
    virtual ~JitterBuffer();

    /// Forgets all frames and estimates and returns to fast mode. The gate stays.
    virtual void reset();

    // Frames in and out.

    /// Takes the arrival of a frame into the jitter estimates, whether or not it is then queued.
    void onFrameArrived(const AVFrame& frame);
    void insertFrame(const AVFrame& frame);
    void eraseFrame(const AVFrame& frame);
    /// Takes the next due frame out; false when there is none.
    bool pullFrame(FrameBufferInfo& out, u32 now);
    /// Remembers the newest frame released.
    void updateLastOut(const FrameBufferInfo& info);
    void setLastDecodedFrameId(u32 frameId);
    u32 getNormalQueueSize() const;
    /// How long the queued frames will play, in ms.
    virtual u32 getBufferPlayTime(u32 now) const;
    /// Decoded media that waits behind this buffer, in ms.
    virtual u32 getDecodedBufferTime() const { return 0; }

    // The decode delta.

    u32 getDecodeDelta() const { return locked(m_play.m_decodeDelta); }
    /// Decode delta + external jitter - before-hand: capture stamp to release.
    u32 getEffectiveDecodeDelta() const;
    u32 getFastEffectiveDelta() const;
    /// The delta that the measured transits ask for.
    u32 getTargetDecodeDelta() const;
    virtual u32 getTargetJitter() const { return locked(m_play.m_targetJitter); }
    /// The gate plus what the delta has grown since its lowest point.
    u32 getJitterSize() const;
    /// How long, in ms, a frame that came by the fastest recent path waits for its release: the
    /// effective delta less the lowest transit. None until both are known.
    std::optional<u32> getPlayDelay() const;

    /// These two may be spread over time by a subclass; the forced forms act at once.
    virtual void increaseDecodeDelta(u32 ms);
    virtual void decreaseDecodeDelta(u32 ms);
    void forceIncreaseDecodeDelta(u32 ms);
    void forceDecreaseDecodeDelta(u32 ms);
    void changeDecodeDeltaTo(u32 target, bool force);
    /// Gives up at once the delay that neither the network nor the partner needs.
    void rejudgeDecodeDelta();
    virtual bool isSmoothIncreasing() const { return false; }

    /// By how many ms the delay exceeds what the `rank`-th slowest recent frame needed; negative
    /// when it falls short. The resend jitter is always kept, and the gate on request.
    i32 getSpareDelay(u32 rank, bool withGate) const;
    /// The spare delay, as far as giving it up does not overtake the partner.
    i32 getDecreasableDelta(u32 rank, bool withGate) const;
    i32 getPartnerDeltaDistance() const;
    /// The spare delay, as far as queued media covers it.
    i32 getReducibleNow(u32 now) const;

    // What the delta is made from.

    u32 getMaxJitterMinGate() const { return locked(m_maxJitterMinGate); }
    void setMaxJitterMinGate(u32 ms);
    u32 getResendJitter() const { return locked(m_resendJitter); }
    void updateResendJitter(u32 ms);
    /// The larger of the gate and the resend jitter.
    u32 getMaxMinBuffer() const;
    u32 getBeforeHand() const { return locked(m_play.m_beforeHand); }
    void updateBeforeHand(u32 ms);
    i32 getExternalJitter() const { return locked(m_play.m_externalJitter); }
    void setExternalJitterTarget(i32 ms);
    void addExternalJitterDelta(i32 ms);
    /// `gateMs` is the gate to return to when leaving low latency.
    void onAutoLowlateSwitch(bool toLowlate, u32 gateMs);

    // Fast start.

    bool isFastMode() const { return locked(m_play.m_fastMode); }
    bool hasFastDecodeDelta() const { return locked(m_play.m_fastDecodeDelta) != 0; }
    /// The capture range of the backlog as the server announced it; only the first one counts.
    void setFastAccessStampInfo(u32 firstStamp, u32 lastStamp);
    /// The capture span of the fast frames inserted so far.
    u32 getFastCaptureSpan() const;
    /// In this mode the backlog is played to its end instead of being skipped.
    bool isFastPlayHighQualityMode() const { return locked(m_highQualityMode); }
    void setEnableFastPlayHightQualityMode(bool enable);
    void setWaitPartnerJitter(bool wait);

    // The partner and A/V sync.

    JitterBufferInfo getJitterBufferInfo(u32 now) const;
    void setPartnerInfo(const JitterBufferInfo& info);
    /// Set while the partner has yet to hear of a new fast decode delta.
    bool getUpdateParterInfoStatus() const { return locked(m_play.m_partnerNeedsUpdate); }
    void setUpdateParterInfoStatus(bool needsUpdate);
    bool isFirstSyncDone() const { return locked(m_play.m_firstSyncDone); }
    void setFirstSyncDone(bool done);

    // Audio only.

    virtual void setHasVideo(bool /*hasVideo*/) {}
    /// Drops `ms` of the oldest audio.
    virtual void cutDown(u32 /*ms*/, u32 /*now*/) {}
    /// The frame from which audio capture stamps are extrapolated; 0 until the buffer runs.
    u32 getFirstFrameId() const { return locked(m_play.m_firstFrameId); }
    u32 getFirstFrameStamp() const { return locked(m_play.m_firstFrameStamp); }
    void setFirstFrame(u32 frameId, u32 captureStamp);

    u64 getStreamId() const { return m_streamId; }
    JitterTraceLogger& getTraceLogger() { return *m_trace; }

protected:
    using Lock = std::lock_guard<std::recursive_mutex>;

    enum class Status { kNew, kWaitingForDelta, kRunning };

    /// Everything that `reset` returns to its initial value.
    struct PlayState {
        Status m_status = Status::kNew;
        u32 m_decodeDelta = 0;
        u32 m_firstDecodeDelta = 0;  ///< The lowest decode delta since it was set.
        u32 m_beforeHand = 0;
        i32 m_externalJitter = 0;
        u32 m_firstCheckStamp = 0;  ///< Since when the first delta has been awaited.
        u32 m_firstFrameId = 0;
        u32 m_firstFrameStamp = 0;

        FrameBufferInfo m_lastOut;
        u32 m_lastNormalOutStamp = 0;
        u32 m_lastNormalOutFrameId = 0;
        u32 m_lastDecodedFrameId = 0;

        bool m_hasTarget = false;
        u32 m_targetJitter = 50;
        i32 m_lowestTransit = 0;
        u32 m_lastTargetSampleStamp = 0;
        u32 m_lastSmoothCheckStamp = 0;
        i32 m_pendingChange = 0;  ///< Low latency: the change of the delta still to be made.

        bool m_fastMode = true;
        u32 m_fastDecodeDelta = 0;
        u32 m_announcedFirstFastStamp = 0;
        u32 m_announcedLastFastStamp = 0;
        u32 m_firstFastRecvStamp = 0;
        u32 m_oldestFastCapture = 0;
        u32 m_newestFastCapture = 0;
        u32 m_oldestNormalCapture = 0;

        JitterBufferInfo m_partner;
        u32 m_partnerWaitMs = 100;
        bool m_waitPartnerJitter = false;
        bool m_partnerNeedsUpdate = false;
        bool m_firstSyncDone = false;
    };

    /// A frame that has longer than this to wait points to a jump of the sender's clock.
    static constexpr u32 kStampJumpMs = 60000;
    /// The floor of the delay rests on the third fastest frame, so two strays cannot lower it.
    static constexpr u32 kFastTransitRank = 3;

    /// `owner` is null for a buffer whose frames are not kept by a `FrameHolder`.
    JitterBuffer(FrameHolder* owner, Type type, const Params& params);

    /// Files a record into the fast or the normal queue.
    virtual void addFrame(bool isFast, const FrameBufferInfo& info) = 0;
    virtual bool popDueFrame(FrameBufferInfo& out, u32 now) = 0;
    /// `waitMs` receives how long a frame that is not due has to wait.
    virtual bool isFrameDue(const FrameBufferInfo& frame, u32 delta, i32 extra, u32 now,
                            u32& waitMs) const;
    virtual u32 getMinBeforeHand() const = 0;
    /// Turns the measured spread of the transits into the jitter to allow for.
    virtual u32 mapTargetJitter(u32 spreadMs) const = 0;
    /// One of these two steers the delta for each frame that arrives after fast mode.
    virtual void onLowLatencySample(u32 recvStamp) = 0;
    virtual void onNormalSample(u32 recvStamp) = 0;
    /// Told of each transit that the window accepts.
    virtual void onJitterSample(u32 /*frameId*/, u32 /*packetId*/, u32 /*transit*/,
                                u32 /*jitter*/) {}
    virtual void checkCutDown(u32 now, bool force) = 0;
    /// The playable capture range of the fast queue; 0 when there is none yet.
    virtual u32 getFirstFastCaptureStamp() const = 0;
    virtual u32 getLastFastCaptureStamp() const = 0;
    /// Sets the fast decode delta without regard to a partner, once enough is known.
    virtual void calcFastFirstDecodeDelta() = 0;
    virtual bool isWithinFirstFastWait(u32 now, u32 waitMs) const;

    static bool isLowLatency();
    /// A delta of 0 would read as "not set".
    static u32 nonZero(u32 delta) { return delta != 0 ? delta : 1; }

    /// Stores a changed decode delta and keeps track of its lowest value.
    void storeDecodeDelta(u32 delta);
    void addPendingChange(i64 ms);
    void resetDecodeDelta(u32 delta);
    void resetDecodeDeltaToLowlate();
    /// Makes the next normal frame due when its stamp leapt ahead of the frame before it.
    void resetOnStampJump(u32 now);
    /// Repairs a normal queue that seems implausibly long; false when that is impossible.
    bool checkTimestamps(u32 now);
    /// Whether the frame has been due for more than `limitMs`.
    bool isPastDeadline(const FrameBufferInfo& frame, u32 delta, i32 extra, u32 limitMs,
                        u32 now) const;
    /// Logs when frames have been waiting for long without one being released.
    void watchStall(bool released, u32 now);

    /// The external jitter as far as it applies to fast frames.
    i32 getFastExternalJitter() const { return m_highQualityMode ? m_play.m_externalJitter : 0; }
    void setRecvFirstFastStamp(u32 recvStamp);
    /// Copies the fast records after `frameId` into the normal queue.
    void moveFastAccessFramesToNormal(u32 frameId);
    void endFastMode(u32 now);

    template <typename T>
    T locked(const T& member) const {
        const Lock lock(m_lock);
        return member;
    }

    FrameHolder* const m_owner;
    const Type m_type;
    const char* const m_tag;
    const u32 m_appId;
    const u64 m_uid;
    const u64 m_streamId;

    mutable std::recursive_mutex m_lock;
    FrameQueue m_normalQueue;
    FrameQueue m_fastQueue;
    MaxPlayJitterWindow m_window;
    PlayState m_play;
    u32 m_maxJitterMinGate;
    u32 m_resendJitter;
    bool m_highQualityMode = false;

private:
    friend class JitterTraceLogger;

    void addJitterSample(const AVFrame& frame);
    void noteCaptureRange(const AVFrame& frame);
    void logStall(u32 frontStamp, u32 now) const;

    void advanceStatus(u32 recvStamp);
    void setJitterStatus(Status status);
    bool isReadyForFirstDelta(u32 now);
    u32 getHeadStarts(u32 needed) const;
    void firstDecodeDeltaCommon(u32 now);
    void firstDecodeDeltaHighQuality(u32 now);
    void calcFirstNormalDecodeDelta(u32 now);
    void startWhenWaitedOut(u32 now);
    void takeUnplayedFastFrames();
    void startDecodeDeltaAt(u32 delta);
    void sampleTarget(u32 stamp);
    void estimateTarget();
    void logTargetDecodeDelta(i32 previousLowest, i32 sampledLowest, u32 sampleCount) const;
    void moveExternalJitter(i32 requestedMs, i32 distanceMs);

    void calcFastFirstDecodeDeltaWithPartner();
    void copyPartnerDecodeDelta(u32 now);
    bool canCalcCoCapStamp(u32 first, u32 last, u32 now) const;
    u32 calcCoCapStamp(u32 first, u32 last, u32 now);
    bool keepWaitingForPartner(u32 now);
    void applyCoCapStamp(u32 now, u32 first, u32 last, u32 coCapStamp);
    u32 getBacklogAfter(u32 captureStamp) const;
    u32 getFirstWaitTime(u32 first, u32 now) const;

    JitterHistory m_history;
    TransitDiffMeter m_transitMeter;
    u32 m_stallWatchStamp = 0;  ///< When a frame was last released, or none was waiting.
    const std::unique_ptr<JitterTraceLogger> m_trace;
};

}  // namespace VXMediaTrans
