/*
 * Tracks pending frames through add and remove, so that a restart point is found without searching
 * the list. Id 0 stands for none.
 */
#include "video/downlink/playout/key_frame_tracker.h"

#include <algorithm>

#include "foundation/host.h"

namespace VXMediaTrans {

void KeyFrameTracker::add(const AVFrame& frame) {
    const std::lock_guard lock(m_lock);
    if (host::mediaEngine().isKeyFrame(frame)) {
        ++m_keyCount;
        m_newestKeyId = std::max(m_newestKeyId, frame.m_idx);
    }
    if (host::mediaEngine().isResumeFrame(frame)) {
        m_newestResumeId = std::max(m_newestResumeId, frame.m_idx);
    }
}

void KeyFrameTracker::remove(const AVFrame& frame) {
    const std::lock_guard lock(m_lock);
    // The guard keeps the count from wrapping when a frame is removed after a reset.
    if (m_keyCount > 0 && host::mediaEngine().isKeyFrame(frame)) {
        --m_keyCount;
    }
    // When frames leave in id order, the newest key frame is the last one to go, so no older one
    // needs to be restored.
    if (frame.m_idx == m_newestKeyId) {
        m_newestKeyId = 0;
    }
    if (frame.m_idx == m_newestResumeId) {
        m_newestResumeId = 0;
    }
}

u32 KeyFrameTracker::nextKeyAfter(u32 frameId) const {
    const std::lock_guard lock(m_lock);
    // With key frame 30 and resume frame 40, asking after 20 gives 30, and after 35 gives 40.
    if (frameId < m_newestKeyId) {
        return m_newestKeyId;
    }
    return frameId < m_newestResumeId ? m_newestResumeId : 0;
}

u32 KeyFrameTracker::getKeyCount() const {
    const std::lock_guard lock(m_lock);
    return m_keyCount;
}

void KeyFrameTracker::reset() {
    const std::lock_guard lock(m_lock);
    m_keyCount = 0;
    m_newestKeyId = 0;
    m_newestResumeId = 0;
}

}  // namespace VXMediaTrans
