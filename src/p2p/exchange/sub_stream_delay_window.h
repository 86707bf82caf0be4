#pragma once

#include "foundation/stats/sample_window_stat.h"
#include "p2p/sub_stream.h"

namespace VXMediaTrans {

/// The latest delays of one sub-stream, each with `StreamRater::kDelayBiasMs` added. Not locked.
class SubStreamDelayWindow {
public:
    /// What a slice that had to be pulled again counts beyond the average.
    static constexpr u32 kPenaltyMs = 1000;

    void addDelay(u32 delayMs) {
        if (delayMs <= kMaxDelayMs) {
            m_delays.add(delayMs);
            m_penalisedDelays.add(delayMs);
        }
    }
    void addPenaltySample() {
        if (!m_delays.empty()) {
            m_penalisedDelays.add(m_delays.getAverage() + kPenaltyMs);
        }
    }

    u32 getDelayAverage() const { return m_delays.getAverage(kUnknownDelay); }
    u32 getPenalisedAverage() const { return m_penalisedDelays.getAverage(kUnknownDelay); }

private:
    static constexpr u32 kSampleCount = 20;
    static constexpr u32 kMaxDelayMs = 660000;

    SampleWindowStat m_delays{kSampleCount};
    SampleWindowStat m_penalisedDelays{kSampleCount};
};

}  // namespace VXMediaTrans
