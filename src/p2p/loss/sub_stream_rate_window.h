#pragma once

#include "foundation/numeric.h"
#include "foundation/stats/sample_window_stat.h"

namespace VXMediaTrans {

/// The share that one count has of another over the last minute, for one sub-stream. Not locked.
class SubStreamRateWindow {
public:
    /// A second without a base counts for nothing.
    void add(u32 part, u32 base) {
        if (base != 0) {
            m_parts.add(part);
            m_bases.add(base);
        }
    }
    /// Per mille; 0 without samples.
    u32 getRatio() const { return mulDiv(m_parts.getSum(), 1000, m_bases.getSum()); }

private:
    static constexpr u32 kSampleCount = 60;

    SampleWindowStat m_parts{kSampleCount};
    SampleWindowStat m_bases{kSampleCount};
};

}  // namespace VXMediaTrans
