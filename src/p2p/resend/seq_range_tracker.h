#pragma once

#include <mutex>

#include "p2p/sub_stream.h"

namespace VXMediaTrans {

/// The lowest and the highest slice received. After a leap beyond the gap limit it starts over from
/// the new sequence, so that only a moderate advance opens holes. Any thread may call it.
class SeqRangeTracker {
public:
    /// True when the slice continues the range. `floorSeq` (0 for none) has been played.
    bool update(u64 seq, u64 floorSeq);
    bool isSeqWanted(u64 seq, u64 floorSeq) const;
    /// 0 before the first slice.
    u64 getMaxSeq() const;
    void setMaxGapLimit(u64 limit);

private:
    static constexpr u64 kDefaultGapLimit = 520;

    bool extendDown(u64 seq);
    bool extendUp(u64 seq);

    mutable std::mutex m_lock;
    u64 m_maxRecvSeq = 0;
    u64 m_minRecvSeq = kNoSliceSeq;
    u64 m_lastRejectedSeq = 0;
    u64 m_maxGapLimit = kDefaultGapLimit;
    u32 m_tooSmallTimes = 0;
};

}  // namespace VXMediaTrans
