#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class StringBuilder;

/// Extremes and count of stamps or ids, where 0 means none: after a sample of 0 both extremes
/// start anew. It has no lock.
class MinMaxStat {
public:
    /// False while frozen.
    bool add(u32 value);

    void clear() { *this = {}; }

    /// Clears, and refuses samples until the next `clear`.
    void resetAndFreeze();

    bool isFrozen() const { return m_frozen; }
    u32 getMin() const { return m_min; }
    u32 getMax() const { return m_max; }
    u32 getCount() const { return m_count; }
    u32 getRange() const { return m_max - m_min; }

    /// Appends {"Min": 3, "Max": 10, "Total": 7, "Num": 4}, in which Total is the range.
    StringBuilder& toJson(StringBuilder& builder) const;

private:
    u32 m_min = 0;
    u32 m_max = 0;
    u32 m_count = 0;
    bool m_frozen = false;
};

}  // namespace VXMediaTrans
