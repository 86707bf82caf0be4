#pragma once

#include <atomic>
#include <mutex>

#include "foundation/stats/window_flow_counter.h"

namespace VXMediaTrans {

class StringBuilder;

/// The budget of resend requests over the last twenty seconds and the last second. All video
/// streams share one, and each audio receiver has its own. Nothing passes until the limits are set.
/// Any thread may call it.
class DownlinkResendLimit {
public:
    void resetLimit(u32 limit20s, u32 limit1s);
    /// Only for the log: with an app id the budget is video's, without one audio's.
    void setAppId(u32 appId) { m_appId = appId; }

    /// Refusals in a row for the same `key` are counted as one.
    bool canResend(u32 key);
    /// Charges one request.
    void addResend();

    void onSecondTick();
    /// Every cycle of the media-task thread.
    void onFastTick(u32 now);

    /// The requests of the last `seconds` seconds, the running one included.
    u32 getRecentCount(u32 seconds) const;
    /// The most requests of any one second since the last call.
    u32 takePeakCount();
    /// Also restarts the counts of refusals.
    void appendResendStatus(StringBuilder& text, u32 seconds);
    /// The limits and the peak stay.
    void reset();

private:
    static constexpr u32 kClosedPeriods = 19;
    static constexpr u32 kFastPeriodMs = 50;

    std::atomic<u32> m_appId = 0;

    mutable std::mutex m_lock;
    WindowFlowCounter m_window20s{kClosedPeriods};
    WindowFlowCounter m_window1s{kClosedPeriods};
    u32 m_limit20s = 0;
    u32 m_limit1s = 0;
    u32 m_lastFastTick = 0;
    u32 m_refusals = 0;
    u32 m_refusals1s = 0;  ///< Those among them that the one-second limit caused.
    u32 m_peakSecond = 0;
    u32 m_lastRefusedKey = 0;
};

}  // namespace VXMediaTrans
