#pragma once

#include <mutex>
#include <optional>

#include "foundation/stats/time_window_counter.h"
#include "rtmp/flow_control/flow_control_policy.h"

namespace VXMediaTrans {

/// Compares input and upload over a sliding window of three seconds, once a second, and acts on how
/// long the same state has lasted:
///
///     heavy shortfall (over 15 %)   cuts after 1, 3, 5 ... 17 s to 90 % of what was carried
///     mild shortfall (over 5 %)     cuts after 2, 4, 6 ... s to what was carried
///     balanced                      raises after 6, 11, 16 ... s by an eighth of the range
///
/// It has no timer: everything, the callback too, runs inside `onInput` and `onSent`, under
/// `m_mutex`.
class TwfcpFlowControlPolicy final : public FlowControlPolicy {
public:
    explicit TwfcpFlowControlPolicy(std::shared_ptr<FlowControlCallbackBase> callback);

    void setBitrates(i32 minBps, i32 maxBps, i32 initialBps) override;
    void start() override;
    void stop() override { m_belowMin = false; }
    void onInput(i32 bytes) override;
    void onSent(i32 bytes) override;

private:
    enum class State : i32 {
        kNotEvaluated = 0,
        kBalanced = 1,
        kOther = 2,  ///< Catching up, or without input.
        kHeavyShortfall = 3,
        kMildShortfall = 4,
    };

    void evaluate(i64 nowUs);
    State classify(double sendDiffRate);
    std::optional<i64> dueTarget() const;
    void apply(i64 nowUs, i64 targetBps);
    i64 clampBitrate(i64 bitrateBps) const;
    i64 durationOf(State state) const { return state == m_state ? m_stateDurationUs : 0; }

    std::mutex m_mutex;
    TimeWindowCounter m_inputWindow;
    TimeWindowCounter m_uploadWindow;
    i64 m_inputBps = 0;
    i64 m_uploadBps = 0;
    i64 m_queuedFrames = 0;
    i64 m_lastEvalUs = 0;
    i64 m_lastApplyUs = 0;

    State m_state = State::kNotEvaluated;
    i64 m_stateStartUs = 0;
    i64 m_stateDurationUs = 0;
    i32 m_actionCount = 0;  ///< Since the state began.

    i64 m_minBitrate = 0;
    i64 m_maxBitrate = 0;
    i64 m_currentBitrate = 0;
    i64 m_step = 0;
};

}  // namespace VXMediaTrans
