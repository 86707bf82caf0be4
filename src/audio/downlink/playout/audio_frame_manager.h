#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class AudioFrameHandler;

/// The frame handlers of all received audio streams, by stream id.
///
/// A handler stays registered while the audio receiver or the video subscription of its stream
/// holds a reference. Any thread may call. The lock covers the map alone: no handler is made,
/// stopped or destroyed under it. Removing and clearing wait for decode threads, so their callers
/// hold no lock that such a thread takes.
class AudioFrameManager {
public:
    using HandlerPtr = std::shared_ptr<AudioFrameHandler>;

    static void createInstance();
    static void releaseInstance();
    static AudioFrameManager* instance() { return s_instance; }

    void addReference(u64 uid, u32 minBufferMs, u64 audioStreamId);
    /// A handler that this makes starts out expecting video.
    void addSubscribeReference(u64 uid, u32 minBufferMs, u32 resendJitterMs, u64 audioStreamId);
    void removeReference(u64 audioStreamId);
    void removeSubscribeReference(u64 audioStreamId) { removeReference(audioStreamId); }
    void clear();

    // Each gives null when there is none.
    HandlerPtr getAudioFrameHandler(u64 audioStreamId) const;
    /// The audio stream's handler, provided that it is tied to this video stream.
    HandlerPtr getHandlerByVideoStreamId(u64 audioStreamId, u64 videoStreamId) const;
    HandlerPtr findHandlerByVideoStreamId(u64 videoStreamId) const;

    bool hasVideoBinding(u64 audioStreamId) const;
    /// Whether the stream is unknown or has had no frame in the last `marginMs`.
    bool hasRunLongerThan(u64 audioStreamId, u32 now, u32 marginMs) const;

    void switchLowLatency(bool toLowLatency);
    void setEnableFastPlayHightQualityMode(bool on);
    /// Once a second; `tick` counts from 1.
    void onTimer(u32 tick);

private:
    AudioFrameManager() = default;
    ~AudioFrameManager() { clear(); }

    void retain(u64 uid, u32 minBufferMs, u32 resendJitterMs, bool hasVideo, u64 audioStreamId);
    std::vector<HandlerPtr> getHandlers() const;

    static inline std::atomic<AudioFrameManager*> s_instance = nullptr;

    mutable std::shared_mutex m_lock;
    std::map<u64, HandlerPtr> m_handlers;
};

}  // namespace VXMediaTrans
