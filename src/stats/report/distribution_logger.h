#pragma once

#include <deque>
#include <mutex>

#include "foundation/stats/min_max_stat.h"

namespace VXMediaTrans {

class StringBuilder;

/// Follows the sequence numbers that go into and out of a stage, and describes their range and
/// their spread over a window of periods as JSON. The caller decides where the text goes; a result
/// of true means that it is worth logging.
///
/// Any thread may call; `m_lock` guards everything.
class DistributionLogger {
public:
    DistributionLogger(u32 periodMs, u32 periods) : m_period(periodMs), m_periods(periods) {}

    bool logIn(StringBuilder& builder, u32 seq, u32 now);
    bool logOut(StringBuilder& builder, u32 seq, u32 now);
    /// Lets time pass without a sequence.
    bool logTime(StringBuilder& builder, u32 now);
    /// Describes the unfinished window. Until `reset`, further sequences are logged as invalid.
    bool flush(StringBuilder& builder, u32 now);
    void reset();

private:
    struct Side {
        const char* m_name;
        bool m_firstPending = true;
        MinMaxStat m_range{};
        std::deque<u32> m_counts{0};  ///< Of each period, oldest first; the last is still open.
    };

    bool log(Side& side, StringBuilder& builder, u32 seq, u32 now);
    bool appendContent(StringBuilder& builder, u32 now);
    void appendSnapshot(StringBuilder& builder, u32 now) const;
    void restart(u32 now);

    const u32 m_period;
    const u32 m_periods;
    std::mutex m_lock;
    u32 m_periodStart = 0;  ///< Of the whole window.
    u32 m_lastRoll = 0;
    Side m_in{"In"};
    Side m_out{"Out"};
};

}  // namespace VXMediaTrans
