#pragma once

#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "audio/downlink/playout/audio_delay_statics.h"
#include "audio/downlink/playout/audio_play_stat_record.h"
#include "audio/downlink/playout/audio_quality_statics.h"
#include "audio/downlink/playout/frame_ids.h"
#include "audio/downlink/playout/vad_guess.h"
#include "audio/downlink/pull/audio_jitter_buffer_pull.h"

namespace VXMediaTrans {

struct PullAudioFramesAcceleratedRequest;
struct PullAudioFramesRequest;

/// Keeps one stream's coded frames until the host pulls them, and keeps their number small.
///
/// In low latency it first asks the host to play faster; as the excess grows it discards silence,
/// then single frames, then batches. A *discarded* frame is only marked: the host still gets it, so
/// that its decoder stays in step, and does not play it.
///
/// Used under the lock of `AudioPullPlay`.
class AudioRecvPlayHandle {
public:
    AudioRecvPlayHandle(u64 uid, u64 streamId);
    AudioRecvPlayHandle(const AudioRecvPlayHandle&) = delete;
    AudioRecvPlayHandle& operator=(const AudioRecvPlayHandle&) = delete;
    ~AudioRecvPlayHandle() { releaseAllFrames(); }

    void reset();
    /// Takes over the payload in any case. False when the frame was not kept.
    bool addFrame(AVFrame& frame);
    /// `videoDelay` is for `AudioDelayStatics`.
    void pullFrames(PullAudioFramesRequest& request, u32 videoDelay);
    void pullFramesAccelerated(PullAudioFramesAcceleratedRequest& request, u32 videoDelay);

    // For the jitter buffer
    /// Drops the frames up to and including this one.
    void clearOutdateFrame(u32 frameId);
    void deleteRawFrames(std::span<const u32> frameIds);
    u32 getNoFrameDuration(u32 now) const { return stampSpan(m_state.m_noFrameSince, now); }

    u64 getSpeakerUid() const { return m_uid; }
    u32 getNewestPacketSeq() const { return m_state.m_newestPacketSeq; }
    AudioJitterBufferPull& getJitterBuffer() { return m_jitterBuffer; }
    AudioQualityStatics& getQualityStatics() { return m_qualityStatics; }
    AudioDelayStatics& getDelayStatics() { return m_delayStatics; }
    AudioPullPlayStat takePlayStat();
    /// Once in the handle's life: how long after its time the first frame was pulled.
    std::optional<u32> takeFirstPullLate() { return std::exchange(m_firstPullLateMs, {}); }

private:
    using Frames = std::map<u32, AVFrame>;

    /// One pull of the host.
    struct Pull {
        AVFrameArray& m_frames;
        u32 m_now = 0;
        u32 m_videoDelay = 0;
        u32 m_playable = 0;  ///< The frames taken that are not discarded.
    };

    /// What the state line counts.
    struct Period {
        u32 m_added = 0;
        u32 m_out = 0;
        u32 m_criticalOut = 0;
        u32 m_emptyPulls = 0;
        u32 m_netLost = 0;
        u32 m_discardedActive = 0;
        u32 m_discardedInactive = 0;
        std::map<u32, u32> m_pullIntervals;  ///< Counts, by the interval rounded up to 10 ms.
    };

    struct Acceleration {
        bool m_on = false;
        u32 m_start = 0;
        u32 m_taskMs = 0;          ///< The time that faster play is to save.
        double m_hostTotalMs = 0;  ///< The host's running total at its last pull.
        double m_doneMs = 0;
    };

    struct Overflow {
        /// The part of the excess that a large target forgives.
        u32 getAllowance() const;

        u32 m_ms = 0;
        u32 m_targetMs = 0;
    };

    /// Everything that `reset` returns to its initial value.
    struct State {
        u32 m_playableCount = 0;  ///< The frames in the list that are not discarded.
        u32 m_frameDuration = FrameBufferInfo::kDefaultDurationMs;
        u32 m_lastOutFrameId = 0;
        u32 m_newestPacketSeq = 0;
        u32 m_lastNetLossId = 0;
        u32 m_noFrameSince = 0;
        u32 m_lastPullStamp = 0;
        u32 m_lastShowStamp = 0;
        u32 m_hostHeldMs = 0;
        u32 m_hostHeldStamp = 0;
        VadGuess m_vad;

        Acceleration m_acceleration;
        u32 m_lastAccelerateCheck = 0;
        u32 m_checkCount = 0;
        u32 m_lastDiscardId = 0;
        u32 m_discardInterval = 0;
        DiscardedIds m_discardedIds;
        /// The newest frame of the backlog with which play begins, until it is out, and when
        /// the backlog's first frame came.
        u32 m_backlogNewestId = 0;
        u32 m_backlogSince = 0;

        AudioPullPlayStat m_record;
        Period m_period;
    };

    bool admit(const AVFrame& frame, u32 now);
    bool insertRawFrame(const AVFrame& frame);
    Frames::iterator dropFrame(Frames::iterator position);
    void releaseAllFrames();
    void countDiscarded(const AVFrame& frame);

    void beginPull(u32 now);
    void endPull(const Pull& pull, bool allowCritical);
    bool pullNormal(Pull& pull);
    bool pullCritical(Pull& pull);
    bool popFrames(Pull& pull, const FrameBufferInfo& released, bool critical);
    void markFirstPlay(const AVFrame& frame, u32 now);
    void onFrameOut(const Pull& pull, const AVFrame& frame, bool critical, bool muted);
    void checkNetLoss(u32 frameId);
    void showPlayState(u32 now);

    u32 getRawDuration() const { return m_state.m_playableCount * m_state.m_frameDuration; }
    void noteBacklog(const AVFrame& frame, bool isBacklog, u32 now);
    bool holdsBacklog();
    u32 getHostHeldTime(u32 now) const;
    Overflow checkAccelerate(u32 now);
    u32 getOverPlay(u32 now, u32 extraMs);
    void checkAccelerateStart(u32 now);
    void startAccelerate(u32 now, u32 taskMs);
    bool updateAccelerate(u32 now, double acceleratedMs);

    void discardFrame(AVFrame& frame);
    bool takeDiscardTurn(u32 frameId);
    void discardInactiveFrames(u32 now);
    void checkOverflowDiscard(u32 now);
    void discardAtIntervals(u32 overflowMs);
    void discardBatch(u32 overflowMs);
    void cutDown();
    void checkNormalDiscard(u32 now);
    void logIntervalDiscard(const std::vector<u32>& ids, u32 rawMs, u32 overflowMs) const;

    const u64 m_uid;
    const u64 m_streamId;
    Frames m_rawFrames;
    State m_state;
    bool m_firstPlay = true;
    std::optional<u32> m_firstPullLateMs;
    AudioQualityStatics m_qualityStatics;
    AudioJitterBufferPull m_jitterBuffer;
    AudioDelayStatics m_delayStatics;
};

}  // namespace VXMediaTrans
