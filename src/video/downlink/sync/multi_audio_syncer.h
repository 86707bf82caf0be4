#pragma once

#include <map>
#include <mutex>

#include "video/downlink/jitter/jitter_buffer_info.h"

namespace VXMediaTrans {

/// Keeps several speakers in step with each other: all follow the one that buffers the most.
/// Any thread may call; it locks itself.
class MultiAudioSyncer {
public:
    void addAudio(u64 streamId);
    void deleteAudio(u64 streamId);
    /// Ignores a stream that was not added, and an implausibly long buffer.
    void updateAudioInfo(u64 streamId, u32 bufferMs, u32 decodeDelta);
    /// Changes the decode delta in `info`, and returns true, when the stream is far out of step.
    bool syncAudio(u64 streamId, JitterBufferInfo& info) const;

private:
    struct AudioInfo {
        u32 m_bufferMs = 0;
        u32 m_decodeDelta = 0;
    };

    struct Recommendation {
        u64 m_streamId = 0;
        u32 m_bufferMs = 0;  ///< 0 when there is nothing to follow.
    };

    Recommendation getRecomonedBuffer() const;

    mutable std::mutex m_lock;
    std::map<u64, AudioInfo> m_streams;
};

}  // namespace VXMediaTrans
