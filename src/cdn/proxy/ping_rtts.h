#pragma once

#include <deque>
#include <string>

#include "foundation/stats/sample_window_stat.h"

namespace VXMediaTrans {

/// The round trips of the pings on one channel to a CDN proxy. It has no lock.
class PingRtts {
public:
    void add(u32 rttMs, u32 now);
    /// Empties the list that getRecentText() shows.
    void forgetRecent() { m_recent.clear(); }

    u32 getLast() const { return m_last; }
    u32 getMax() const { return m_window.getMax(); }
    /// Over the last ten seconds.
    u32 getAverage(u32 now) const;
    /// The last five, oldest first: "[12 15 ]".
    std::string getRecentText() const;

private:
    static constexpr u32 kWindowSamples = 30;

    SampleWindowStat m_window{kWindowSamples};
    std::deque<u32> m_recent;
    u32 m_last = 0;
};

}  // namespace VXMediaTrans
