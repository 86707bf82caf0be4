#pragma once

#include <deque>
#include <mutex>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class StringBuilder;

/// A count over the open period and a number of closed ones; the owner ends each period with
/// `roll`. Any thread may call it.
class WindowFlowCounter {
public:
    explicit WindowFlowCounter(u32 maxPeriods) : m_maxPeriods(maxPeriods) {}

    void add(u32 value);

    /// Closes the open period and returns its count.
    u32 roll();
    void reset();

    u64 total() const;

    /// The open period and the newest `periods` - 1 closed ones; 0 sums all.
    u64 sumRecent(u32 periods) const;
    /// Appends the counts of the same periods, oldest first, as {"Distrb": [3, 0, 7]}.
    void appendDistribution(StringBuilder& text, u32 periods) const;

    /// The most closed periods kept.
    u32 maxPeriods() const { return m_maxPeriods; }

private:
    const u32 m_maxPeriods;
    mutable std::mutex m_mutex;
    std::deque<u32> m_closed;  ///< Oldest first.
    u64 m_closedSum = 0;
    u32 m_current = 0;
};

}  // namespace VXMediaTrans
