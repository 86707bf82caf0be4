#pragma once

#include <mutex>

#include <vxmediatrans/types.h>

#include "foundation/stats/time_window_statistic.h"

namespace VXMediaTrans {

/// One minute of the audio uplink's round trips and runs of loss, by which the FEC sender sizes its
/// redundancy. Any thread may call; `m_lock` guards everything.
class AudioUplinkStatics {
public:
    /// Ignored while the uplink's FEC switch is off.
    void addRtt(u32 rttMs, u32 now);
    /// Notes the longest run of loss in an acknowledgement's bitmaps, whose bits lie `pkgStep`
    /// packets apart.
    void addAckState(u32 seq, u64 olderMask, u8 recentMask, u32 pkgStep, u32 now);
    void onTimer(u32 tick, u32 now);
    void reset();

    u32 getMaxLossRun(u32 now);
    u32 getTrimmedLossRun(u32 now);
    u32 getTrimmedRtt(u32 now);
    /// Smoothed; 0 before the first sample.
    u32 getCurRtt() const;

private:
    static constexpr u32 kWindowMs = 60000;
    static constexpr u32 kWindowCapacity = 1000;

    mutable std::mutex m_lock;
    TimeWindowStatistic m_rttWindow{kWindowMs, kWindowCapacity};
    TimeWindowStatistic m_lossWindow{kWindowMs, kWindowCapacity};
    u32 m_curRtt = 0;
};

}  // namespace VXMediaTrans
