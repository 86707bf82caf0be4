/*
 * Steers a bitrate by the relative gap between input and upload, driven entirely by the frames
 * that pass through. Both `onInput` and `onSent` feed a window and then call `evaluate`, which at
 * most once a second classifies the gap, tracks how long the state has lasted, asks `dueTarget`
 * for a new bitrate and lets `apply` clamp and report it. One mutex covers this whole path, so the
 * callback must not call `setBitrates`, `start`, `onInput` or `onSent` on the same policy: that
 * would lock the mutex twice.
 */
#include "rtmp/flow_control/twfcp_flow_control_policy.h"

#include <algorithm>

#include "foundation/host.h"
#include "rtmp/rtmp_log.h"

namespace VXMediaTrans {
namespace {

constexpr char kTag[] = "TWFCP";

constexpr i64 kSecondUs = 1'000'000;
constexpr u32 kWindowSeconds = 3;
constexpr i64 kEvalPeriodUs = kSecondUs;
// Longer than the evaluation period, so two evaluations one second apart cannot both act.
constexpr i64 kMinApplyGapUs = 1'500'000;

constexpr double kBalancedShortfall = 0.05;
constexpr double kMildShortfall = 0.15;

constexpr i32 kMaxHeavyCuts = 9;
constexpr double kHeavyCutMargin = 0.9;
constexpr double kLowestHeavyCutFactor = 0.5;
constexpr double kLowestMildCutFactor = 0.6;
constexpr i64 kRaiseSteps = 8;

i64 clockUs() {
    return static_cast<i64>(host::tickCount64()) * 1000;
}

}  // namespace

TwfcpFlowControlPolicy::TwfcpFlowControlPolicy(std::shared_ptr<FlowControlCallbackBase> callback)
    : FlowControlPolicy(std::move(callback)),
      m_inputWindow(kWindowSeconds),
      m_uploadWindow(kWindowSeconds) {}

void TwfcpFlowControlPolicy::setBitrates(i32 minBps, i32 maxBps, i32 initialBps) {
    const std::lock_guard lock(m_mutex);
    m_minBitrate = minBps;
    m_maxBitrate = maxBps;
    m_currentBitrate = clampBitrate(initialBps);
    // A range of 400,000 to 2,000,000 gives steps of 200,000.
    m_step = (m_maxBitrate - m_minBitrate) / kRaiseSteps;
    rtmpLog().info("%s minBitrate=%d maxBitrate=%d initBitrate=%d ", kTag, minBps, maxBps,
                   initialBps);
}

void TwfcpFlowControlPolicy::start() {
    const std::lock_guard lock(m_mutex);
    m_lastApplyUs = clockUs();
    // The first evaluation waits until the windows are full.
    m_lastEvalUs = m_lastApplyUs + kWindowSeconds * kSecondUs - kEvalPeriodUs;
}

void TwfcpFlowControlPolicy::onInput(i32 bytes) {
    const std::lock_guard lock(m_mutex);
    const i64 nowUs = clockUs();
    // This count only feeds the log; no decision depends on it.
    ++m_queuedFrames;
    m_inputWindow.add(nowUs, bytes);
    evaluate(nowUs);
}

void TwfcpFlowControlPolicy::onSent(i32 bytes) {
    const std::lock_guard lock(m_mutex);
    const i64 nowUs = clockUs();
    --m_queuedFrames;
    m_uploadWindow.add(nowUs, bytes);
    evaluate(nowUs);
}

void TwfcpFlowControlPolicy::evaluate(i64 nowUs) {
    if (nowUs - m_lastEvalUs < kEvalPeriodUs) {
        return;
    }
    m_lastEvalUs = nowUs;
    m_inputBps = m_inputWindow.getRate(nowUs);
    m_uploadBps = m_uploadWindow.getRate(nowUs);

    // Without input this is not a number, or minus infinity.
    const double sendDiffRate =
        static_cast<double>(m_inputBps - m_uploadBps) / static_cast<double>(m_inputBps);
    // A change of state restarts both the clock and the action count, so the schedule in
    // `dueTarget` begins again from its first second.
    if (const State state = classify(sendDiffRate); state != m_state) {
        m_state = state;
        m_stateStartUs = nowUs;
        m_actionCount = 0;
    }
    m_stateDurationUs = nowUs - m_stateStartUs;

    if (const auto target = dueTarget()) {
        apply(nowUs, *target);
    }
    rtmpLog().info(
        "%s input=%lld upload=%lld encode=%lld state=%d sendDiffRate=%f frameSizeDiff=%lld "
        "duration=[%lld %lld %lld %lld]",
        kTag, m_inputBps, m_uploadBps, m_currentBitrate, static_cast<i32>(m_state), sendDiffRate,
        m_queuedFrames, durationOf(State::kBalanced), durationOf(State::kOther),
        durationOf(State::kHeavyShortfall), durationOf(State::kMildShortfall));
}

TwfcpFlowControlPolicy::State TwfcpFlowControlPolicy::classify(double sendDiffRate) {
    // Not-a-number fails this comparison and is caught by the check for zero input below, while
    // minus infinity passes it and becomes `kOther`. With 2,000,000 in, an upload of 1,800,000 is
    // a mild shortfall, 1,600,000 a heavy one, and 2,200,000 is catching up.
    if (sendDiffRate <= kBalancedShortfall) {
        m_belowMin = false;
        return sendDiffRate < -kBalancedShortfall ? State::kOther : State::kBalanced;
    }
    m_belowMin = m_uploadBps < m_minBitrate;
    if (m_inputBps == 0) {
        return State::kOther;
    }
    return sendDiffRate <= kMildShortfall ? State::kMildShortfall : State::kHeavyShortfall;
}

std::optional<i64> TwfcpFlowControlPolicy::dueTarget() const {
    // The action count moves the deadline: for a heavy shortfall the first cut is due at 1 s, the
    // second at 1 + 2 * 1 = 3 s.
    const auto isDue = [this](i64 firstSecond, i64 everySeconds) {
        return m_stateDurationUs / kSecondUs >= firstSecond + everySeconds * m_actionCount;
    };
    // Dividing by the input rate relies on `classify`, which never reports a shortfall without
    // input. With 2,000,000 set and coming in, an upload of 1,200,000 gives 1,080,000 for a heavy
    // cut; an upload of 800,000 would give 720,000, so half the current bitrate, 1,000,000, is
    // used.
    const auto cut = [this](double margin, double lowestFactor) {
        const auto current = static_cast<double>(m_currentBitrate);
        const double carried =
            current * static_cast<double>(m_uploadBps) / static_cast<double>(m_inputBps);
        return static_cast<i64>(std::max(carried * margin, current * lowestFactor));
    };

    if (m_state == State::kHeavyShortfall && isDue(1, 2) && m_actionCount < kMaxHeavyCuts) {
        return cut(kHeavyCutMargin, kLowestHeavyCutFactor);
    }
    if (m_state == State::kMildShortfall && isDue(2, 2)) {
        return cut(1.0, kLowestMildCutFactor);
    }
    if (m_state == State::kBalanced && isDue(6, 5)) {
        return m_currentBitrate + m_step;
    }
    return std::nullopt;
}

void TwfcpFlowControlPolicy::apply(i64 nowUs, i64 targetBps) {
    // A refused action is not counted, so it stays due and is tried again at the next evaluation
    // while the state lasts.
    if (nowUs - m_lastApplyUs < kMinApplyGapUs) {
        return;
    }
    m_lastApplyUs = nowUs;
    // Counted even if the clamped bitrate turns out unchanged; otherwise the action would stay due
    // at each later evaluation.
    ++m_actionCount;

    const i64 bitrateBps = clampBitrate(targetBps);
    if (!m_callback || bitrateBps == m_currentBitrate) {
        return;
    }
    m_currentBitrate = bitrateBps;
    m_callback->onFlowControl(static_cast<i32>(bitrateBps));
    rtmpLog().info(
        "%s netStatus=%d callbackCount=%d duration=%lld finalBitrate=%lld bitrate[input upload "
        "encode min max]=[%lld %lld %lld %lld %lld]",
        kTag, static_cast<i32>(m_state), m_actionCount, m_stateDurationUs, bitrateBps, m_inputBps,
        m_uploadBps, targetBps, m_minBitrate, m_maxBitrate);
}

i64 TwfcpFlowControlPolicy::clampBitrate(i64 bitrateBps) const {
    // The minimum is applied last, so it wins if it exceeds the maximum.
    return std::max(std::min(bitrateBps, m_maxBitrate), m_minBitrate);
}

}  // namespace VXMediaTrans
