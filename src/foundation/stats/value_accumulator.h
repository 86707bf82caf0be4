#pragma once

#include <algorithm>
#include <limits>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Sum, count and extremes of everything added since the last reset. It has no lock.
class ValueAccumulator {
public:
    void add(u32 value) {
        m_sum += value;
        ++m_count;
        m_max = std::max(m_max, value);
        m_min = std::min(m_min, value);
    }

    void reset() { *this = {}; }

    u64 sum() const { return m_sum; }
    u32 count() const { return m_count; }
    u32 average() const { return m_count == 0 ? 0 : static_cast<u32>(m_sum / m_count); }
    u32 max() const { return m_max; }

    /// 0xffffffff without samples.
    u32 min() const { return m_min; }

private:
    u64 m_sum = 0;
    u32 m_count = 0;
    u32 m_max = 0;
    u32 m_min = std::numeric_limits<u32>::max();
};

}  // namespace VXMediaTrans
