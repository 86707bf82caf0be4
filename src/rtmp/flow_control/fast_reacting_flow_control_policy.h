#pragma once

#include <mutex>

#include "foundation/thread/timer_thread.h"
#include "rtmp/flow_control/flow_control_policy.h"

namespace VXMediaTrans::force {

/// Judges the connection every two seconds. After one bad period the bitrate follows what was
/// really sent. The first raise needs 20 seconds of good periods; from then on each good period
/// adds a tenth of the maximum.
///
/// `m_mutex` guards the byte counts of the period. The rest belongs to the timer's thread between
/// `start` and `stop`, and the callback runs there.
class FastReactingFlowControlPolicy final : public FlowControlPolicy {
public:
    explicit FastReactingFlowControlPolicy(std::shared_ptr<FlowControlCallbackBase> callback);
    ~FastReactingFlowControlPolicy() override;

    void setBitrates(i32 minBps, i32 maxBps, i32 initialBps) override;
    void start() override;
    void stop() override;
    void onInput(i32 bytes) override;
    void onSent(i32 bytes) override;

    /// Ends a period and acts on it.
    void tick(u32 now);

private:
    struct Rates {
        i32 inputBps = 0;
        i32 sentBps = 0;
    };

    Rates takeRates(u32 now);
    void onGoodPeriod(const Rates& rates, u32 now);
    void onBadPeriod(const Rates& rates);
    i32 clampBitrate(double bitrateBps) const;
    void announceBitrate() const;

    i32 m_minBitrate = 0;
    i32 m_maxBitrate = 0;
    i32 m_currentBitrate = 0;
    i32 m_goodPeriods = 0;  ///< 1 while waiting for the first raise, then one more for each raise.
    u32 m_firstGoodMs = 0;

    std::mutex m_mutex;
    u32 m_periodStartMs;
    i64 m_inputBytes = 0;
    i64 m_sentBytes = 0;

    TimerThread m_timer;
};

}  // namespace VXMediaTrans::force
