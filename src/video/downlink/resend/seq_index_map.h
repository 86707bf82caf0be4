#pragma once

#include <map>
#include <mutex>
#include <optional>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class VideoStreamHolder;

/// Knows the frame of each packet that came, and guesses that of a missing one from its
/// neighbours. Any thread may call it.
class SeqIndexMap {
public:
    void add(u32 seq, u32 frameId);
    /// In doubt the earlier frame, so that a deadline is not thought later than it is.
    std::optional<u32> lookupFrame(u32 seq) const;
    /// The ms until the packet's frame is due; nothing when that is unknown or past.
    std::optional<u32> getRemainToDeadline(u32 seq, const VideoStreamHolder& holder, u32 now) const;
    void eraseUpTo(u32 seq);
    void clear();

private:
    mutable std::mutex m_lock;
    std::map<u32, u32> m_frameBySeq;
};

}  // namespace VXMediaTrans
