#pragma once

#include <map>
#include <mutex>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Counts traffic or calls by key (a uri, a request type) for a log every minute: after each `add`
/// the owner prints when `isPeriodOver`. Any thread may call it.
class FlowCounter {
public:
    FlowCounter();

    /// `waitMs` is how long the item lay in a queue; the longest wait is logged with its key.
    void add(u32 key, u32 amount, u32 waitMs);
    bool isPeriodOver(u32 now) const;

    /// Log a line for each key and one with the totals, and start a new period.
    void printFlow(const char* tag, u32 now);
    void printTimes(const char* tag, u32 now);

    /// Forgets the counts; the period runs on.
    void reset();

private:
    static constexpr u32 kPeriodMs = 60000;

    struct Entry {
        u32 m_amount = 0;
        u32 m_times = 0;
    };

    struct Period {
        u32 m_start = 0;
        u32 m_maxWaitMs = 0;
        u32 m_maxWaitKey = 0;
        std::map<u32, Entry> m_entries;
    };

    Period endPeriod(u32 now);

    mutable std::mutex m_mutex;
    Period m_period;
};

}  // namespace VXMediaTrans
