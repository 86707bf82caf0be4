#pragma once

#include <mutex>

#include <vxmediatrans/types.h>

#include "foundation/stats/rtt_sample_window.h"
#include "foundation/stats/sample_window_stat.h"

namespace VXMediaTrans {

/// One step of the usual smoothing, with a gain of 1/8.
constexpr u32 smoothRtt(u32 smoothed, u32 sample) {
    return static_cast<u32>((7 * u64{smoothed} + sample) / 8);
}

/// Turns the RTT samples of a downlink into resend time-outs, all in milliseconds. A sample far
/// above the last sixty is refused, unless many such come in a row. Any thread may call it.
class RttEstimator {
public:
    /// Whether the sample was taken in. The long time-out tends to `longTimeoutFactor` times the
    /// RTO, but to at least four times and four seconds.
    bool onRtt(u32 rttMs, u32 longTimeoutFactor, u32 stamp);

    /// Feeds a second smoothed value, which is a floor for the long time-out.
    void smooth(u32 valueMs);

    void reset();

    /// Names the owner in the log.
    void setOwnerId(u32 ownerId);

    /// 0 before the first sample.
    u32 getSrtt() const;
    u32 getRto() const;

    /// The margin of the RTO over the smoothed RTT.
    u32 getRttVarTerm() const;
    u32 getLongTimeout() const;

private:
    static constexpr u32 kWindowSamples = 60;
    static constexpr u32 kInitialRtoMs = 80;
    static constexpr u32 kMinMarginMs = 20;
    static constexpr u32 kMaxMarginMs = 600;
    static constexpr u32 kInitialLongTimeoutMs = 5000;
    static constexpr u32 kMinLongTimeoutMs = 4000;
    static constexpr u32 kMinLongTimeoutFactor = 4;

    struct Estimate {
        u32 m_srtt = 0;
        u32 m_rttVar = 0;
        u32 m_varTerm = kMinMarginMs;
        u32 m_rto = kInitialRtoMs;
        u32 m_longTimeout = kInitialLongTimeoutMs;
        u32 m_extra = 0;
    };

    void update(u32 rttMs, u32 longTimeoutFactor);
    Estimate estimate() const;

    mutable std::mutex m_mutex;
    Estimate m_estimate;
    SampleWindowStat m_window{kWindowSamples};
    RttSampleWindow m_spikes;
    u32 m_ownerId = 0;
};

}  // namespace VXMediaTrans
