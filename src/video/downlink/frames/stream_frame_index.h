#pragma once

#include <map>
#include <mutex>

#include <vxmediatrans/types.h>

#include "foundation/object_pool.h"

namespace VXMediaTrans {

struct FrameIndexRecord {
    u32 m_packetCount = 0;
    u32 m_endSeq = 0;
    u32 m_capStamp = 0;

    void reset() { *this = {}; }
};

/// Remembers which packet sequences each recently assembled frame of a stream covered.
/// Any thread may call; the index locks itself.
class StreamFrameIndex {
public:
    /// Beyond 1400 frames the one with the lowest id is forgotten.
    void add(u32 frameId, const FrameIndexRecord& record);
    bool contains(u32 frameId) const;
    /// The sequence of the frame's last packet; 0 for an unknown frame.
    u32 lookup(u32 frameId) const;
    /// The sequence of its first packet; 0 for an unknown frame.
    u32 getBeginSeq(u32 frameId) const;
    /// Whether every frame from `first` to `last` is known.
    bool hasFrames(u32 first, u32 last) const;
    /// Forgets the leading frames that end at least their own length before `seq`.
    void pruneBySeq(u32 seq);
    void clear();

private:
    mutable std::mutex m_lock;
    std::map<u32, PoolPtr<FrameIndexRecord>> m_records;
};

}  // namespace VXMediaTrans
