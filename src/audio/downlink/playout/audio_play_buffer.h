#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "audio/downlink/playout/audio_delay_statics.h"
#include "audio/downlink/playout/audio_play_stat_record.h"
#include "audio/downlink/playout/frame_ids.h"
#include "audio/downlink/playout/vad_guess.h"

namespace VXMediaTrans {

/// One speaker's decoded frames in push play. It keeps them few by discarding, silence first, holds
/// back the first play until some audio has gathered, and counts losses and stalls.
///
/// It owns the payloads of its frames. Used under the lock of `AudioDecodedFrameMgr`.
class AudioPlayBuffer {
public:
    AudioPlayBuffer(u64 uid, u64 streamId);
    AudioPlayBuffer(const AudioPlayBuffer&) = delete;
    AudioPlayBuffer& operator=(const AudioPlayBuffer&) = delete;
    ~AudioPlayBuffer() { clearAudioFrames(); }

    // Both take over the payload in any case.
    /// False when the frame was not kept.
    bool addFrame(AVFrame& frame, std::optional<u32> volume);
    /// Returns a frame of which the host took only a part.
    void addBackFrame(AVFrame& frame);

    /// The caller owns the payload.
    std::optional<AVFrame> popFrame(u32 now, u32 hostBufferMs);
    /// Gives, for the first pull only, how long audio has waited for it.
    std::optional<u32> onPull(u32 pulledMs, u32 now);
    void onUnderrun(u32 now);
    void onFramePlayed(const AVFrame& frame, u32 hostDelayMs, u32 videoDelay, u32 now);

    // The two ways to keep the list short; they add what the listener may miss to `discarded`.
    void checkLowLatencyDiscard(u32 overJitterMs, std::set<u32>& discarded);
    void checkModeDiscard(i32 adjustmentMs, std::set<u32>& discarded);
    /// Reduces `ms` by what it drops. True when less than a frame is left to drop.
    bool cutDown(u32& ms);
    /// Drops the oldest frames without counting them.
    void trimTo(u32 count);
    void clearAudioFrames();

    u64 getSpeakerUid() const { return m_uid; }
    u64 getStreamId() const { return m_streamId; }
    u32 getFrameCount() const { return static_cast<u32>(m_frames.size()); }
    u32 getBufferedMs() const { return getFrameCount() * m_frameDuration; }
    u32 getUnderrunTime(u32 now) const { return stampSpan(m_underrunStamp, now); }
    u32 getPendingToPlayTime() const { return m_pendingToPlayMs; }
    /// Play time less capture stamp of the last frame; 0 when that was played too long ago.
    u32 getLastPlayDelay(u32 now) const;

    AudioDelayStatics& getDelayStatics() { return m_delayStatics; }
    AudioPlayStatRecord takePlayStat() { return std::exchange(m_record, {}); }
    std::vector<u32> takeLossRuns() { return std::exchange(m_lossRuns, {}); }
    /// Also starts the next period.
    void appendPlayState(std::string& text, u32 now);

private:
    using Frames = std::map<u32, AVFrame>;

    struct Period {
        u32 m_added = 0;
        u32 m_played = 0;
        u32 m_additionPlayed = 0;
        u32 m_discardedActive = 0;
        u32 m_discardedInactive = 0;
        u32 m_oldestDrops = 0;
        u32 m_stalls = 0;
        u32 m_maxPullGapMs = 0;
        u32 m_longPullGaps = 0;
    };

    bool refuses(const AVFrame& frame);
    bool dropOldestForNew(u32 newFrameId);
    bool passFirstPlayGate(u32 now);
    void checkNetLoss(u32 frameId);
    void smoothPendingToPlay(u32 sampleMs);
    void logExceptionalDelay(const AVFrame& frame, u32 now) const;

    Frames::iterator release(Frames::iterator position);
    Frames::iterator discard(Frames::iterator position, bool countAsActive);
    void discardUnimportant(u32 overJitterMs);
    void discardNormal(u32 overJitterMs, std::set<u32>& discarded);
    std::vector<u32> cutFrames(u32& ms, bool speechToo);

    const u64 m_uid;
    const u64 m_streamId;
    Frames m_frames;
    i32 m_codec = 0;
    u32 m_frameDuration = 20;
    VadGuess m_vad;

    u32 m_lastDiscardId = 0;
    u32 m_discardInterval = 0;
    DiscardedIds m_discardedIds;

    bool m_firstPlayPending = true;
    u32 m_firstPlayStart = 0;
    u32 m_firstAddStamp = 0;
    u32 m_firstPullStamp = 0;

    u32 m_lastPlayedId = 0;
    u32 m_lastNetLossId = 0;
    u32 m_lastPlayedAt = 0;
    u32 m_lastPlayDelay = 0;
    u32 m_pendingToPlayMs = 0;
    std::optional<u8> m_lastPoppedSsrc;
    u32 m_underrunStamp = 0;  ///< The first short pull since the last pop.
    u32 m_gapStamp = 0;

    AudioPlayStatRecord m_record;
    Period m_period;
    std::vector<u32> m_lossRuns;
    AudioDelayStatics m_delayStatics;
};

}  // namespace VXMediaTrans
