/*
 * Keeps a sliding window of the delays of live packets and answers with the slowest of them less
 * the newest, within fixed bounds. Until the window has enough samples the answer is a fixed wait.
 * A packet slower than the maximum gets the shortest wait.
 */
#include "video/downlink/receiver/request_interval_estimator.h"

#include <algorithm>

#include "foundation/sequence.h"
#include "protocol/messages/stream_data.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kMinSamples = 20;
constexpr std::size_t kMaxSamples = 200;
constexpr u32 kInitialIntervalMs = 150;
constexpr u32 kMinIntervalMs = 30;
constexpr u32 kMaxIntervalMs = 600;
/// A delay this far above all others is not taken into the window.
constexpr u32 kOutlierMs = 800;

}  // namespace

u32 RequestIntervalEstimator::estimate(const PStreamData3& packet, u32 now) {
    if (packet.isFastAccess() || packet.isRetransmission() || packet.m_isRelayResent) {
        return 0;
    }
    const u32 delay = now - packet.m_stamp;
    if (m_delays.size() < kMinSamples) {
        add(delay);
        return kInitialIntervalMs;
    }
    if (seqNewer(delay, m_maxDelay)) {
        if (delay - m_maxDelay < kOutlierMs) {
            add(delay);
        }
        return kMinIntervalMs;
    }
    add(delay);
    // The maximum is never earlier than this delay, even if add() has just replaced it, so the
    // difference cannot wrap: 1000 less 940 gives 60 ms.
    return std::clamp(m_maxDelay - delay, kMinIntervalMs, kMaxIntervalMs);
}

void RequestIntervalEstimator::add(u32 delay) {
    if (m_delays.empty() || seqNewer(delay, m_maxDelay)) {
        m_maxDelay = delay;
    }
    m_delays.push_back(delay);
    if (m_delays.size() <= kMaxSamples) {
        return;
    }
    const bool losesMaximum = m_delays.front() == m_maxDelay && delay != m_maxDelay;
    m_delays.pop_front();
    if (losesMaximum) {
        // Measured back from the old maximum, the samples compare correctly even across the wrap.
        const auto belowOldMaximum = [this](u32 sample) { return m_maxDelay - sample; };
        m_maxDelay = std::ranges::min(m_delays, {}, belowOldMaximum);
    }
}

}  // namespace VXMediaTrans
