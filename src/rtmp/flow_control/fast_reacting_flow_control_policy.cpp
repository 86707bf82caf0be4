/*
 * Adapts a bitrate to what the connection carried in each timed period. `onInput` and `onSent`
 * only add to byte counters under the mutex; the timer's `tick` turns these into rates through
 * `takeRates` and passes them to the good or the bad branch. A bad period acts at once and
 * restarts the wait for a raise, while raises come in steps after a lasting good run. The limits
 * are read on the timer's thread without the lock, so they have to be set before `start`.
 */
#include "rtmp/flow_control/fast_reacting_flow_control_policy.h"

#include <algorithm>
#include <limits>

#include "foundation/host.h"
#include "rtmp/rtmp_log.h"

namespace VXMediaTrans::force {
namespace {

constexpr char kTag[] = "FRFCP";

constexpr u32 kPeriodMs = 2000;
constexpr u32 kFirstRaiseAfterMs = 20000;
constexpr double kToleratedShortfall = 0.05;
constexpr double kRaiseShareOfMax = 0.1;
constexpr double kLowestCutFactor = 0.5;

// No elapsed time gives 0, and a rate beyond 32 bits is held at the largest i32. For example,
// 250,000 bytes in 2,000 ms are 125,000 bytes per second, so 1,000,000 bits per second.
i32 bitsPerSecond(i64 bytes, u32 elapsedMs) {
    const i64 bytesPerSecond = elapsedMs == 0 ? 0 : bytes * 1000 / elapsedMs;
    return static_cast<i32>(std::min<i64>(bytesPerSecond * 8, std::numeric_limits<i32>::max()));
}

}  // namespace

FastReactingFlowControlPolicy::FastReactingFlowControlPolicy(
    std::shared_ptr<FlowControlCallbackBase> callback)
    : FlowControlPolicy(std::move(callback)), m_periodStartMs(host::tickCount()) {}

FastReactingFlowControlPolicy::~FastReactingFlowControlPolicy() {
    m_timer.stop();
}

void FastReactingFlowControlPolicy::setBitrates(i32 minBps, i32 maxBps, i32 initialBps) {
    m_minBitrate = minBps;
    m_maxBitrate = maxBps;
    m_currentBitrate = initialBps;
    rtmpLog().info("%s target bitrate %d", kTag, maxBps);
}

void FastReactingFlowControlPolicy::start() {
    m_goodPeriods = 0;
    // The result is dropped on purpose: the call empties the counters and begins the first period
    // now, so earlier bytes and time do not distort the first tick.
    takeRates(host::tickCount());
    m_timer.setCallback([this](auto) { tick(host::tickCount()); }, kPeriodMs);
}

void FastReactingFlowControlPolicy::stop() {
    rtmpLog().info("%s stop", kTag);
    m_timer.stop();
    m_belowMin = false;
    m_callback.reset();
    m_goodPeriods = 0;
    m_currentBitrate = m_maxBitrate;
    takeRates(host::tickCount());
}

void FastReactingFlowControlPolicy::onInput(i32 bytes) {
    const std::lock_guard lock(m_mutex);
    m_inputBytes += bytes;
}

void FastReactingFlowControlPolicy::onSent(i32 bytes) {
    const std::lock_guard lock(m_mutex);
    m_sentBytes += bytes;
}

FastReactingFlowControlPolicy::Rates FastReactingFlowControlPolicy::takeRates(u32 now) {
    const std::lock_guard lock(m_mutex);
    // Unsigned subtraction survives a wrap of the tick count: from 0xffffff00 to 0x100 is 512 ms.
    const u32 elapsedMs = now - std::exchange(m_periodStartMs, now);
    return {.inputBps = bitsPerSecond(std::exchange(m_inputBytes, 0), elapsedMs),
            .sentBps = bitsPerSecond(std::exchange(m_sentBytes, 0), elapsedMs)};
}

void FastReactingFlowControlPolicy::tick(u32 now) {
    const Rates rates = takeRates(now);
    rtmpLog().info("%s current bitrate status %d, %d, %d", kTag, m_currentBitrate, rates.inputBps,
                   rates.sentBps);
    // An idle period counts as good, since the left side is then not above zero. With 2,000,000
    // in, 1,950,000 sent is good and 1,800,000 is bad.
    if (rates.inputBps - rates.sentBps <= rates.inputBps * kToleratedShortfall) {
        onGoodPeriod(rates, now);
    } else {
        onBadPeriod(rates);
    }
}

void FastReactingFlowControlPolicy::onGoodPeriod(const Rates& rates, u32 now) {
    m_belowMin = false;
    if (m_goodPeriods == 0) {
        m_goodPeriods = 1;
        m_firstGoodMs = now;
        return;
    }
    const bool isFirstRaise = m_goodPeriods == 1;
    // At one tick every 2 s, the first raise comes with the eleventh good period in a row.
    if (m_currentBitrate == m_maxBitrate ||
        (isFirstRaise && now - m_firstGoodMs < kFirstRaiseAfterMs)) {
        return;
    }
    m_currentBitrate = clampBitrate(m_currentBitrate + m_maxBitrate * kRaiseShareOfMax);
    if (isFirstRaise) {
        rtmpLog().info("%s increase first time %d, %d, %d", kTag, m_currentBitrate, rates.inputBps,
                       rates.sentBps);
    } else {
        rtmpLog().info("%s increase %d times %d, %d, %d", kTag, m_goodPeriods, m_currentBitrate,
                       rates.inputBps, rates.sentBps);
    }
    announceBitrate();
    ++m_goodPeriods;
}

void FastReactingFlowControlPolicy::onBadPeriod(const Rates& rates) {
    // Uses the measured rate, because the clamped bitrate would hide a connection that carries
    // less than the minimum.
    m_belowMin = rates.sentBps < m_minBitrate;
    m_goodPeriods = 0;
    // An encoder that overshoots its bitrate will overshoot the new one too.
    const double factor =
        std::clamp(static_cast<double>(m_currentBitrate) / rates.inputBps, kLowestCutFactor, 1.0);
    // With 1,000,000 set, 1,250,000 in and 1,000,000 sent, the factor is 0.8 and the new bitrate
    // 800,000. The input rate is not zero here, as `tick` treats no input as good.
    const i32 previous = std::exchange(m_currentBitrate, clampBitrate(rates.sentBps * factor));
    rtmpLog().info("%s decrease bitrate %d, %d, %d, %d, %f", kTag, m_currentBitrate, previous,
                   rates.inputBps, rates.sentBps, factor);
    announceBitrate();
}

i32 FastReactingFlowControlPolicy::clampBitrate(double bitrateBps) const {
    // The host may give a minimum above its maximum, which std::clamp does not allow.
    return static_cast<i32>(
        std::min<double>(m_maxBitrate, std::max<double>(bitrateBps, m_minBitrate)));
}

void FastReactingFlowControlPolicy::announceBitrate() const {
    if (m_callback) {
        m_callback->onFlowControl(m_currentBitrate);
    }
}

}  // namespace VXMediaTrans::force
