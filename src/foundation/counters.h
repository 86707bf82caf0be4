#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>

#include <vxmediatrans/types.h>

#include "foundation/sequence.h"

namespace VXMediaTrans {

/// A count that any thread raises and a periodic reader takes, which restarts it from zero.
template <typename T = u32>
class TakeCounter {
public:
    void add(T amount = 1) { m_count.fetch_add(amount, std::memory_order_relaxed); }
    T take() { return m_count.exchange(0, std::memory_order_relaxed); }
    T peek() const { return m_count.load(std::memory_order_relaxed); }
    void reset() { m_count.store(0, std::memory_order_relaxed); }

private:
    std::atomic<T> m_count = 0;
};

/// Thins out a log line that could come with every packet. Any thread may call it.
class EveryNth {
public:
    enum class Start {
        kAtFirstCall,  ///< Calls 1, n + 1, 2n + 1 ... pass.
        kAtNthCall,    ///< Calls n, 2n, 3n ... pass.
    };

    constexpr explicit EveryNth(u32 period, Start start = Start::kAtFirstCall)
        : m_period(period), m_passingRemainder(start == Start::kAtFirstCall ? 0 : period - 1) {}

    /// Counts one occurrence and tells whether it is one to log.
    bool pass() {
        return m_count.fetch_add(1, std::memory_order_relaxed) % m_period == m_passingRemainder;
    }

    /// The same, and on a pass how many occurrences went unlogged since the last one to pass.
    bool pass(u32& leftOut) {
        const u32 index = m_count.fetch_add(1, std::memory_order_relaxed);
        leftOut = std::min(index, m_period - 1);
        return index % m_period == m_passingRemainder;
    }

    /// The same, and besides the first call `spanMs` or more after the last to pass, which then
    /// starts the count anew: a failure that comes back after a lull is seen however few came
    /// between. For a count that starts at the first call. Calls that race may pass both, or be
    /// left out of the count of the next line.
    bool pass(u32& leftOut, u32 now, u32 spanMs) {
        u32 lastPassMs = m_lastPassMs.load(std::memory_order_relaxed);
        if (count() != 0 && isSpanOver(lastPassMs, now, spanMs) &&
            m_lastPassMs.compare_exchange_strong(lastPassMs, now, std::memory_order_relaxed)) {
            leftOut = (m_count.exchange(1, std::memory_order_relaxed) - 1) % m_period;
            return true;
        }
        if (!pass(leftOut)) {
            return false;
        }
        m_lastPassMs.store(now, std::memory_order_relaxed);
        return true;
    }

    /// The occurrences so far, logged or not.
    u32 count() const { return m_count.load(std::memory_order_relaxed); }
    void reset() { m_count.store(0, std::memory_order_relaxed); }

private:
    const u32 m_period;
    const u32 m_passingRemainder;
    std::atomic<u32> m_count = 0;
    std::atomic<u32> m_lastPassMs = 0;
};

/// Thins a log line that names what went wrong (a uri, a result code, a stream) by that name, so
/// that a flood of one failure hides no other: each of up to `kKeys` names at a time passes as
/// `EveryNth::pass(leftOut, now, kSpanMs)` does, its first occurrence logged whole. Names are
/// compared whole, never by a digest that two of them could share. A name unseen for a span gives
/// its place to a new one; while every place is in use, other names share one count, so that a
/// flood of ever new names stays thin too. Any thread may call it; the lock guards the places.
template <typename Key, std::size_t kKeys, u32 kPeriod, u32 kSpanMs>
class EveryNthPerKey {
public:
    /// Counts one occurrence of `key` and tells whether it is one to log.
    bool pass(const Key& key, u32 now, u32& leftOut) {
        const std::scoped_lock lock(m_lock);
        Place& place = placeOf(key, now);
        place.m_lastSeenMs = now;
        return place.m_lines.pass(leftOut, now, kSpanMs);
    }

private:
    struct Place {
        Key m_key{};
        bool m_taken = false;
        u32 m_lastSeenMs = 0;
        EveryNth m_lines{kPeriod};
    };

    Place& placeOf(const Key& key, u32 now) {
        const auto holdsKey = [&key](const Place& place) {
            return place.m_taken && place.m_key == key;
        };
        if (const auto held = std::ranges::find_if(m_places, holdsKey); held != m_places.end()) {
            return *held;
        }
        const auto isFree = [now](const Place& place) {
            return !place.m_taken || isSpanOver(place.m_lastSeenMs, now, kSpanMs);
        };
        const auto freePlace = std::ranges::find_if(m_places, isFree);
        if (freePlace == m_places.end()) {
            return m_others;
        }
        freePlace->m_key = key;
        freePlace->m_taken = true;
        freePlace->m_lines.reset();
        return *freePlace;
    }

    std::mutex m_lock;
    std::array<Place, kKeys> m_places;
    Place m_others;
};

}  // namespace VXMediaTrans
