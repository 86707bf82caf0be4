#pragma once

#include <algorithm>
#include <atomic>

#include <vxmediatrans/types.h>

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

    /// The occurrences so far, logged or not.
    u32 count() const { return m_count.load(std::memory_order_relaxed); }
    void reset() { m_count.store(0, std::memory_order_relaxed); }

private:
    const u32 m_period;
    const u32 m_passingRemainder;
    std::atomic<u32> m_count = 0;
};

}  // namespace VXMediaTrans
