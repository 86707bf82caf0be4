#pragma once

#include <deque>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

struct PStreamData3;

/// Estimates how long to wait for a missing packet before asking for it: the earlier the packet
/// after the gap came, compared with the slowest of late, the longer. It has no lock.
class RequestIntervalEstimator {
public:
    /// In ms; 0 for a packet that was asked for, whose delay says nothing.
    u32 estimate(const PStreamData3& packet, u32 now);
    void clear() { m_delays.clear(); }

private:
    void add(u32 delay);

    /// Arrival less send stamp. The two clocks differ, so these wrap and only distances count.
    std::deque<u32> m_delays;
    u32 m_maxDelay = 0;
};

}  // namespace VXMediaTrans
