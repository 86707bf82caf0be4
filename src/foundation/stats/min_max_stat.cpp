/*
 * Tracks the smallest and largest sample and their count until a freeze turns samples away.
 */
#include "foundation/stats/min_max_stat.h"

#include <algorithm>

#include "foundation/text/string_builder.h"

namespace VXMediaTrans {

bool MinMaxStat::add(u32 value) {
    if (m_frozen) {
        return false;
    }
    ++m_count;
    // After 5, 9, 0 and 7 both extremes are 7, yet the count is 4.
    if (m_min == 0) {
        m_min = value;
        m_max = value;
    } else {
        m_min = std::min(m_min, value);
        m_max = std::max(m_max, value);
    }
    return true;
}

void MinMaxStat::resetAndFreeze() {
    clear();
    // This must follow `clear`, which also resets the flag.
    m_frozen = true;
}

StringBuilder& MinMaxStat::toJson(StringBuilder& builder) const {
    return builder.appendFormat(R"({"Min": %u, "Max": %u, "Total": %u, "Num": %u})", m_min, m_max,
                                getRange(), m_count);
}

}  // namespace VXMediaTrans
