#pragma once

#include <deque>

#include "video/downlink/jitter/frame_buffer_info.h"

namespace VXMediaTrans {

/// Frame records in playing order: by capture stamp, then frame id, then frame type.
///
/// Stamps come from the wire and wrap, so "older" is not a strict weak order and cannot key a
/// standard set. A record is placed by walking back from the newest one instead, which is sound
/// for any stamps and takes one step for frames that arrive in order. Not locked.
class FrameQueue {
public:
    using Iterator = std::deque<FrameBufferInfo>::const_iterator;

    /// Returns the record's position, or `end()` when an equal record is already queued.
    Iterator insert(const FrameBufferInfo& info);
    /// Removes the record with the same capture stamp, frame id and frame type, if any.
    void erase(const FrameBufferInfo& info);
    Iterator erase(Iterator position) { return m_records.erase(position); }
    void popFront() { m_records.pop_front(); }
    void clear() { m_records.clear(); }

    bool empty() const { return m_records.empty(); }
    u32 size() const { return static_cast<u32>(m_records.size()); }
    const FrameBufferInfo& front() const { return m_records.front(); }
    const FrameBufferInfo& back() const { return m_records.back(); }
    const FrameBufferInfo& operator[](u32 index) const { return m_records[index]; }
    Iterator begin() const { return m_records.begin(); }
    Iterator end() const { return m_records.end(); }

private:
    std::deque<FrameBufferInfo> m_records;
};

}  // namespace VXMediaTrans
