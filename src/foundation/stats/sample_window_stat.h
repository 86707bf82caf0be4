#pragma once

#include <deque>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The latest samples with their stamps. With a count of 0 it keeps nothing. It has no lock.
class SampleWindowStat {
public:
    SampleWindowStat() = default;
    explicit SampleWindowStat(u32 maxCount) : m_maxCount(maxCount) {}

    /// Drops at most one old sample, so a window never shrinks before it is cleared.
    void add(u32 value, u32 stamp = 0);
    void clear();
    void setMaxCount(u32 maxCount) { m_maxCount = maxCount; }

    bool empty() const { return m_samples.empty(); }
    u32 size() const { return static_cast<u32>(m_samples.size()); }
    u64 getSum() const { return m_sum; }
    u32 getAverage(u32 whenEmpty = 0) const;
    u32 getMax(u32 whenEmpty = 0) const;
    u32 getMin(u32 whenEmpty = 0) const;

    /// The sum of the oldest `count` samples.
    u32 sumFirst(u32 count) const;

    /// The population standard deviation about the truncated mean.
    double getDeviation() const;

    /// The average of the newest samples back to `spanMs` before `now`, and their number.
    u32 getAverageWithin(u32 now, u32 spanMs, u32& count) const;

private:
    struct Sample {
        u32 m_value;
        u32 m_stamp;
    };

    std::deque<Sample> m_samples;  ///< Oldest first.
    u64 m_sum = 0;
    u32 m_maxCount = 0;
};

}  // namespace VXMediaTrans
