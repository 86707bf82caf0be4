#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/downlink/playout/audio_delay_statics.h"
#include "audio/downlink/playout/audio_play_stat_record.h"

namespace VXMediaTrans {

class AudioPlayBuffer;
struct PullAudioDataRequest;

/// Keeps every speaker's decoded audio until the host pulls it.
///
/// The decode threads add, the host pulls, and the transport and media-task threads read figures.
/// One lock covers all play buffers; it comes after a jitter buffer's, and is recursive because a
/// host may pull from within a callback. An unknown stream gives 0 or an empty result.
class AudioDecodedFrameMgr {
public:
    using StreamParamsByUid = std::map<u64, std::map<std::string, std::string>>;

    AudioDecodedFrameMgr();
    ~AudioDecodedFrameMgr();

    void addSpeaker(u64 uid, u64 streamId);
    void deleteSpeaker(u64 streamId);
    void resetSpeaker(u64 streamId);
    void resetAllFrameList();
    void clearAllFrames();
    void clearAllSpeakers();
    void clearSpeakerFrames(u64 streamId);
    /// Drops up to `needMs` of audio and leaves the rest there. True when that was enough.
    bool cutSpeaker(u64 streamId, u32& needMs);

    /// Takes over the payload. `surplusMs` and `targetJitterMs` are the jitter buffer's; the ids of
    /// speech that had to make room are added to `discarded`.
    void addDecodedFrame(u64 uid, u64 streamId, AVFrame& frame, i32 surplusMs, u32 targetJitterMs,
                         std::set<u32>& discarded);

    // The host's requests
    /// Returns the number of bytes filled.
    u32 pullAudioData(PullAudioDataRequest& request);
    void switchMuteState(bool mute, bool byApp);
    void getSpeakerStreamParams(StreamParamsByUid& params) const;

    // For the jitter buffer and A/V sync, in ms
    u32 getDecodedBufferTime(u64 streamId) const;
    /// For how long the host's pulls have been coming up short.
    u32 getTimeSinceLastPlay(u64 streamId, u32 now) const;
    /// How long a frame takes from leaving the jitter buffer to being heard.
    u32 getPendingToPlayTime(u64 streamId) const;
    /// Play time less capture stamp of the frame that is playing.
    u32 getRenderDelta(u64 streamId, u32 now) const;

    // For the statistics; each restarts what it returns
    AudioPlayStatRecord takePlayStat(u64 streamId);
    std::vector<u32> takeLossRuns(u64 streamId);
    std::vector<u32> takeRecvToPlayDelays(u64 streamId);
    AudioDelayStatics::PlayTimes takeCaptureToPlayMap(u64 streamId);
    u32 takeMaxHostBuffer(u64 streamId);
    u32 takeAvSyncAverage(u64 streamId);
    i32 takeAvSyncMax(u64 streamId);
    i32 takeAvSyncMin(u64 streamId);

    void onTimer(u32 tick, u32 now);

private:
    using Lock = std::lock_guard<std::recursive_mutex>;

    struct PullCounts {
        u32 m_emptyCount = 0;  ///< Pulls that got less than they asked for.
        u32 m_emptyRun = 0;
        u32 m_errorCount = 0;  ///< Runs of them short enough to be heard as a glitch.
        u32 m_lengthMismatches = 0;
    };

    AudioPlayBuffer* find(u64 streamId) const;
    /// What `action` gives for the stream's buffer, under the lock.
    template <typename Action>
    auto withBuffer(u64 streamId, Action action) const;
    template <typename Take>
    auto takeDelay(u64 streamId, Take take);
    void countPull(const PullAudioDataRequest& request, std::optional<u32> filled, u32 now);

    mutable std::recursive_mutex m_lock;
    std::map<u64, std::unique_ptr<AudioPlayBuffer>> m_buffers;
    PullCounts m_pulls;
};

}  // namespace VXMediaTrans
