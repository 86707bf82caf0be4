#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "audio/downlink/playout/audio_delay_statics.h"
#include "audio/downlink/playout/audio_play_stat_record.h"

namespace VXMediaTrans {

class AudioQualityStatics;
class AudioRecvPlayHandle;
struct PullAudioFramesAcceleratedRequest;
struct PullAudioFramesRequest;

/// Pull play: keeps each audio stream's coded frames for a host that decodes them by itself.
///
/// The transport thread pushes and the host pulls. One lock covers all handles and their jitter
/// buffers; it is recursive because a host may pull from within a callback. Receivers are looked up
/// under it, so nobody calls in while holding their lock. An unknown stream gives 0, null or an
/// empty result.
class AudioPullPlay {
public:
    AudioPullPlay();
    ~AudioPullPlay();

    void createHandle(u64 uid, u64 streamId);
    /// The handle goes out of use at once and is destroyed by `clearAll`.
    void delayDeleteHandle(u64 streamId);
    void clearAll();
    void resetHandle(u64 streamId);
    void resetAllFrameList();
    void switchAutoLowlate(bool on);

    /// Takes over the payloads.
    void pushFrames(u64 streamId, std::span<AVFrame> frames);

    // The host's requests; a pull without an array does nothing
    void pullFrames(PullAudioFramesRequest& request);
    void pullFramesAccelerated(PullAudioFramesAcceleratedRequest& request);
    void switchMuteState(bool mute, bool fromApp);

    /// The newest packet among the frames handed out.
    u32 getNewestPacketSeq(u64 streamId) const;
    /// The buffered play time, in ms, of the stream with the lowest id.
    u32 getFirstBufferedPlayTime(u32 now) const;
    /// Whether the stream is unknown or has had no frame in the last `marginMs`.
    bool isHandleOlderThan(u64 streamId, u32 now, u32 marginMs) const;

    // For the statistics; each take restarts what it returns
    /// Valid until `clearAll`.
    AudioQualityStatics* getQualityStatics(u64 streamId) const;
    AudioPullPlayStat takePlayStat(u64 streamId);
    std::vector<u32> takeRecvToPlayDelays(u64 streamId);
    u32 takeMaxHostBuffer(u64 streamId);
    AudioDelayStatics::PlayTimes takeCaptureToPlayMap(u64 streamId);

private:
    using Lock = std::lock_guard<std::recursive_mutex>;

    AudioRecvPlayHandle* findHandle(u64 streamId) const;
    /// What `action` gives for the stream's handle, under the lock.
    template <typename Action>
    auto withHandle(u64 streamId, Action action) const;
    template <typename Request>
    void pull(Request& request, void (AudioRecvPlayHandle::*operation)(Request&, u32));
    void logResetAll() const;

    mutable std::recursive_mutex m_lock;
    std::map<u64, std::unique_ptr<AudioRecvPlayHandle>> m_handles;
    std::vector<std::unique_ptr<AudioRecvPlayHandle>> m_delayDeleteHandles;
};

}  // namespace VXMediaTrans
