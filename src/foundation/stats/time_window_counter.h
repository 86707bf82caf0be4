#pragma once

#include <deque>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The bit rate of the bytes added during the last seconds. It has no lock.
class TimeWindowCounter {
public:
    explicit TimeWindowCounter(i64 spanSeconds) : m_spanUs(spanSeconds * kUsPerSecond) {}

    void add(i64 timeUs, i32 bytes);

    /// Bits per second over the span, or since the first sample while that is shorter.
    i64 getRate(i64 nowUs);

private:
    static constexpr i64 kUsPerSecond = 1'000'000;

    struct Entry {
        i64 m_timeUs;
        i32 m_bytes;
    };

    i64 m_spanUs;
    i64 m_startUs = 0;
    i64 m_sumBytes = 0;
    std::deque<Entry> m_entries;  ///< Oldest first.
};

}  // namespace VXMediaTrans
