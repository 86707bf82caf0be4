#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The sequence numbers of a video stream's packets go up by this much.
inline constexpr u32 kVideoSeqStep = 2;

/// The longest walk over sequences, whatever a packet or a server claims: nothing is known of a
/// packet further back than this.
inline constexpr u32 kMaxVideoSeqWalk = 0x8000;

/// Stands for a sequence number that is not known.
inline constexpr u32 kUnknownSeq = 0xFFFFFFFF;

/// The most sequence units that a server may name as the backlog of a quick start.
inline constexpr u32 kMaxFastAccessSpan = 5000;

/// Whether a backlog is short enough to be pulled. A reversed one is not.
constexpr bool isPullableRange(u32 firstSeq, u32 lastSeq) {
    return lastSeq - firstSeq <= kMaxFastAccessSpan;
}

}  // namespace VXMediaTrans
