/*
 * Keeps stream delays in a mutex-guarded map, in which a missing entry reads as 0.
 */
#include "video/downlink/playout/video_delay_board.h"

namespace VXMediaTrans {

void VideoDelayBoard::publish(u64 streamId, u32 delayMs) {
    const std::lock_guard lock(m_lock);
    // Erasing keeps ended streams from piling up in the map.
    if (delayMs == 0) {
        m_delaysMs.erase(streamId);
    } else {
        m_delaysMs[streamId] = delayMs;
    }
}

u32 VideoDelayBoard::delayOf(u64 streamId) const {
    const std::lock_guard lock(m_lock);
    const auto found = m_delaysMs.find(streamId);
    return found != m_delaysMs.end() ? found->second : 0;
}

}  // namespace VXMediaTrans
