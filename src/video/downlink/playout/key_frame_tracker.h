#pragma once

#include <mutex>

#include <vxmediatrans/av_frame.h>

namespace VXMediaTrans {

/// Knows where in the pending list decoding could start afresh. Any thread may call.
class KeyFrameTracker {
public:
    void add(const AVFrame& frame);
    void remove(const AVFrame& frame);
    /// The newest pending key frame after that id, else the newest such resume frame, else 0.
    u32 nextKeyAfter(u32 frameId) const;
    u32 getKeyCount() const;
    void reset();

private:
    mutable std::mutex m_lock;
    u32 m_keyCount = 0;
    u32 m_newestKeyId = 0;
    u32 m_newestResumeId = 0;
};

}  // namespace VXMediaTrans
