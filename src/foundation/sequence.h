#pragma once

#include <algorithm>
#include <cmath>

#include <vxmediatrans/types.h>

// Sequence numbers, frame ids and stamps are 32-bit counters that wrap. Of two values that lie
// about half the range apart neither is the later, so these are no ordering for a container.

namespace VXMediaTrans {

/// Whether a is later than b, or equal to it.
constexpr bool seqNotOlder(u32 a, u32 b) {
    return a - b < 0x7fffffff;
}

/// Whether a is later than b.
constexpr bool seqNewer(u32 a, u32 b) {
    return a != b && seqNotOlder(a, b);
}

/// Whether seq lies from first to last, both included.
constexpr bool isSeqInRange(u32 seq, u32 first, u32 last) {
    return seqNotOlder(seq, first) && seqNotOlder(last, seq);
}

/// The time from one stamp to a later one; 0 when either is missing (0) or they are out of order.
constexpr u32 stampSpan(u32 from, u32 to) {
    return from != 0 && to != 0 && seqNewer(to, from) ? to - from : 0;
}

/// Whether `spanMs` or more have passed from `then` to `now`, however long the gap: a lull of more
/// than half the clock's range, which seqNotOlder would read as the clock running back, is a span
/// over too. Only a `now` less than a span before `then`, as another thread may have read the
/// clock, has not passed it.
constexpr bool isSpanOver(u32 then, u32 now, u32 spanMs) {
    const u32 sinceMs = now - then;
    return sinceMs >= spanMs && sinceMs <= u32{0} - spanMs;
}

/// The number nearest to `reference` whose low 32 bits are `value`: carries a wrapping counter on
/// into 64 bits, where ordering holds across the wrap.
constexpr i64 seqWiden(u32 value, i64 reference) {
    return reference + static_cast<i32>(value - static_cast<u32>(reference));
}

/// Moves a high-water mark, in which 0 means "none yet", forward to value. False when it stays.
template <typename Mark>
constexpr bool advanceTo(Mark& mark, u32 value) {
    if (mark != 0 && !seqNewer(value, mark)) {
        return false;
    }
    mark = value;
    return true;
}

/// Moves value into [low, high]. Unlike std::clamp it allows low > high, and then gives high.
constexpr void clampToRange(u32& value, u32 low, u32 high) {
    value = std::min(std::max(value, low), high);
}

inline bool isDoubleEqual(double a, double b) {
    return std::fabs(a - b) < 1e-8;
}

}  // namespace VXMediaTrans
