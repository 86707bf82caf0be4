#pragma once

#include <array>
#include <mutex>
#include <optional>

#include "foundation/stats/seq_flag_window.h"

namespace VXMediaTrans {

struct P2PCdnStreamDataPacket;

/// `SeqFlag` bits for the newest 16384 slices of one stream. Any thread may call it.
class SeqFlagsWindow {
public:
    /// Marks an arrival, as late when `playedSeq` (0 for none) has reached it.
    void markSlice(const P2PCdnStreamDataPacket& slice, u64 playedSeq, u32 now);
    /// Adds flags, and moves the window on when `seq` is the newest. A jump of the window's length
    /// or more starts it anew.
    void mark(u64 seq, u16 flags);
    /// Adds flags without moving the window. True when one of them is new.
    bool setIfInWindow(u64 seq, u16 flags);

    /// 0 outside the window.
    u16 getFlags(u64 seq) const;
    bool test(u64 seq, u16 mask) const { return (getFlags(seq) & mask) == mask; }
    /// Whether `seq` can belong to the stream. After ten seconds without arrivals anything can.
    bool isInWindow(u64 seq, u32 now) const;

private:
    static constexpr u64 kLength = 16384;

    // These need the lock held.
    bool covers(u64 seq) const;
    void advanceAndMark(u64 seq, u16 flags);

    mutable std::mutex m_lock;
    std::array<u16, kLength> m_flags{};
    std::optional<u64> m_lastSeq;
    u32 m_stamp = 0;  ///< Time of the last arrival; 0 for none.
};

}  // namespace VXMediaTrans
