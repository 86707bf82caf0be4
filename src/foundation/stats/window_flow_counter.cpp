/*
 * Counts into one open period and keeps a bounded queue of closed ones beside it. `roll` moves the
 * open count into the queue and adjusts the running sum of the closed periods, so a full total
 * needs no walk. One mutex guards all of this state.
 */
#include "foundation/stats/window_flow_counter.h"

#include <numeric>
#include <utility>

#include "foundation/text/string_builder.h"

namespace VXMediaTrans {

void WindowFlowCounter::add(u32 value) {
    const std::lock_guard lock(m_mutex);
    m_current += value;
}

u32 WindowFlowCounter::roll() {
    const std::lock_guard lock(m_mutex);
    m_closed.push_back(m_current);
    m_closedSum += m_current;
    if (m_closed.size() > m_maxPeriods) {
        m_closedSum -= m_closed.front();
        m_closed.pop_front();
    }
    return std::exchange(m_current, 0);
}

void WindowFlowCounter::reset() {
    const std::lock_guard lock(m_mutex);
    m_closed.clear();
    m_closedSum = 0;
    m_current = 0;
}

// Takes no lock itself, because `sumRecent` locks the mutex and it is not recursive.
u64 WindowFlowCounter::total() const {
    return sumRecent(0);
}

u64 WindowFlowCounter::sumRecent(u32 periods) const {
    const std::lock_guard lock(m_mutex);
    // This also keeps the iterator arithmetic below within the queue, as 0 would wrap in `periods
    // - 1`.
    if (periods == 0 || periods > m_closed.size()) {
        return m_closedSum + m_current;
    }
    // For 3 periods this adds the two newest closed counts to the open one. The u64 start value
    // makes the sum run in 64 bits.
    return std::accumulate(m_closed.end() - (periods - 1), m_closed.end(), u64{m_current});
}

void WindowFlowCounter::appendDistribution(StringBuilder& text, u32 periods) const {
    const std::lock_guard lock(m_mutex);
    const bool showsAll = periods == 0 || periods > m_closed.size();
    text.appendString(R"({"Distrb": [)");
    for (auto count = showsAll ? m_closed.begin() : m_closed.end() - (periods - 1);
         count != m_closed.end(); ++count) {
        text.appendUint32(*count).appendString(", ");
    }
    text.appendUint32(m_current).appendString("]}");
}

}  // namespace VXMediaTrans
