#pragma once

#include <mutex>
#include <unordered_map>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The recent delay from capture to render of each watched stream's video, which the video side
/// publishes as it renders, for the audio side to keep pace with. The audio side reads it from the
/// host's pull, which must not wait for the video's locks. Any thread may call; nothing is called
/// under its lock.
class VideoDelayBoard {
public:
    /// A delay of 0 takes the stream off the board.
    void publish(u64 streamId, u32 delayMs);
    /// 0 for a stream that has published none.
    u32 delayOf(u64 streamId) const;

private:
    mutable std::mutex m_lock;
    std::unordered_map<u64, u32> m_delaysMs;
};

}  // namespace VXMediaTrans
