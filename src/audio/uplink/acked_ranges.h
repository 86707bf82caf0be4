#pragma once

#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

struct PStreamDataAck3;

/// Both ends are included.
struct AckedRange {
    u32 m_first = 0;
    u32 m_last = 0;

    bool operator==(const AckedRange&) const = default;
};

/// The packets that an acknowledgement names by its number and its bitmaps, in ascending order.
std::vector<AckedRange> collectAckedRanges(const PStreamDataAck3& ack);

/// How far an acknowledgement's bitmaps reach back, in sequence numbers.
inline constexpr u32 kAckBitmapSpan = 144;

}  // namespace VXMediaTrans
