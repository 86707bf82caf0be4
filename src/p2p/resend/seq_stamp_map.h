#pragma once

#include <map>
#include <mutex>
#include <optional>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class VideoStreamHolder;

/// The frames of the latest video slices, from which it guesses when a missing slice is needed.
/// Any thread may call it.
class SeqStampMap {
public:
    /// `holder` is null for a stream that is not played.
    explicit SeqStampMap(const VideoStreamHolder* holder) : m_holder(holder) {}

    void add(u64 seq, u32 frameId);
    /// Nothing unless the neighbouring slices leave little doubt.
    std::optional<u32> lookupFrameIndex(u64 seq) const;
    /// The ms until the slice's frame is due; nothing when that is unknown or past.
    std::optional<u32> getRemainInterval(u64 seq, u32 now) const;

private:
    static constexpr std::size_t kMaxEntries = 2200;

    const VideoStreamHolder* const m_holder;
    mutable std::mutex m_lock;
    std::map<u64, u32> m_frameIds;
};

}  // namespace VXMediaTrans
