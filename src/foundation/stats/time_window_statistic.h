#pragma once

#include <deque>
#include <map>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The samples of a sliding time window, ranked by value. It has no lock.
class TimeWindowStatistic {
public:
    TimeWindowStatistic(u32 windowMs, u32 capacity) : m_windowMs(windowMs), m_capacity(capacity) {}

    void add(u32 value, u32 now);
    void clear();
    u32 size() const { return static_cast<u32>(m_samples.size()); }
    bool empty() const { return m_samples.empty(); }

    /// Ranks count from 1; `fallback` answers when there are fewer samples.
    u32 kthLargest(u32 k, u32 now, u32 fallback);
    u32 kthSmallest(u32 k, u32 fallback) const;
    /// The largest sample but for a few outliers.
    u32 trimmedMax(u32 now, u32 fallback);

private:
    struct Sample {
        u32 m_value;
        u32 m_time;
    };

    void dropExpired(u32 now);
    void dropOldest();

    const u32 m_windowMs;
    const u32 m_capacity;
    std::deque<Sample> m_samples;    ///< Oldest first.
    std::map<u32, u32> m_histogram;  ///< Count by value.
};

}  // namespace VXMediaTrans
