/*
 * Keeps a running byte sum over a queue of timed samples; `add` only appends, and `getRate` drops
 * what has left the span before it divides.
 */
#include "foundation/stats/time_window_counter.h"

#include <algorithm>

namespace VXMediaTrans {

void TimeWindowCounter::add(i64 timeUs, i32 bytes) {
    m_entries.push_back({timeUs, bytes});
    m_sumBytes += bytes;
    if (m_startUs == 0) {
        m_startUs = timeUs;
    }
}

i64 TimeWindowCounter::getRate(i64 nowUs) {
    while (!m_entries.empty() && nowUs - m_entries.front().m_timeUs > m_spanUs) {
        m_sumBytes -= m_entries.front().m_bytes;
        m_entries.pop_front();
    }
    // 125000 bytes within the first 500000 us give 125000 * 8 * 1000000 / 500000 = 2000000 bits
    // per second.
    const i64 windowUs = std::min(nowUs - m_startUs, m_spanUs);
    return windowUs <= 0 ? 0 : m_sumBytes * 8 * kUsPerSecond / windowUs;
}

}  // namespace VXMediaTrans
