/*
 * Judges each sample against the largest one in the window. Ordinary samples go straight to
 * `update`; spikes wait in `m_spikes` and, once it is ready, are replayed through `update` in
 * order. The getters work on a copy of the estimate taken under the lock.
 */
#include "foundation/stats/rtt_estimator.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {

bool RttEstimator::onRtt(u32 rttMs, u32 longTimeoutFactor, u32 stamp) {
    const std::lock_guard lock(m_mutex);
    // An empty window gives 0, which `isRttSpike` takes as unknown, so the first sample is
    // accepted.
    const u32 referenceMs = m_window.getMax();
    if (!isRttSpike(referenceMs, rttMs)) {
        update(rttMs, longTimeoutFactor);
        return true;
    }

    m_spikes.addSample(rttMs, stamp);
    if (!m_spikes.isReady()) {
        logMessage(kLogInfo, "%u recv invalid down link rtt, max %u, rtt %u, consistantNum %u",
                   m_ownerId, referenceMs, rttMs, m_spikes.size());
        return false;
    }
    for (const RttSampleWindow::Sample& spike : m_spikes.getSamples()) {
        update(spike.m_rtt, longTimeoutFactor);
    }
    m_spikes.clear();
    return true;
}

// Needs the lock held, as `onRtt` does across its whole replay.
void RttEstimator::update(u32 rttMs, u32 longTimeoutFactor) {
    // Replayed spikes enter the window too and raise its maximum, so later samples at the new
    // level pass as ordinary.
    m_window.add(rttMs);
    Estimate& state = m_estimate;
    // A first sample of 100 gives a variation of 50, a margin of 200 and an RTO of 300; the long
    // time-out moves from 5000 to 4875.
    if (state.m_srtt == 0) {
        state.m_srtt = rttMs;
        state.m_rttVar = rttMs / 2;
    } else {
        const u32 deviation = std::max(rttMs, state.m_srtt) - std::min(rttMs, state.m_srtt);
        state.m_srtt = smoothRtt(state.m_srtt, rttMs);
        state.m_rttVar = smoothRtt(state.m_rttVar, deviation);
    }

    state.m_varTerm = 4 * state.m_rttVar;
    // A steady RTT lets the variation sink to 0, and the lower bound then still leaves a margin of
    // 20 ms. The upper bound takes over once the variation exceeds 200.
    clampToRange(state.m_varTerm, state.m_rttVar + kMinMarginMs, state.m_rttVar + kMaxMarginMs);
    state.m_rto = state.m_srtt != 0 ? state.m_srtt + state.m_varTerm : kInitialRtoMs;

    const u32 factor = std::max(longTimeoutFactor, kMinLongTimeoutFactor);
    state.m_longTimeout =
        smoothRtt(state.m_longTimeout, std::max(state.m_rto * factor, kMinLongTimeoutMs));
}

void RttEstimator::smooth(u32 valueMs) {
    const std::lock_guard lock(m_mutex);
    m_estimate.m_extra = m_estimate.m_extra == 0 ? valueMs : smoothRtt(m_estimate.m_extra, valueMs);
}

void RttEstimator::reset() {
    const std::lock_guard lock(m_mutex);
    // The owner id is left alone, so the log still names the owner after a reset.
    m_estimate = {};
    m_window.clear();
    m_spikes.clear();
}

void RttEstimator::setOwnerId(u32 ownerId) {
    const std::lock_guard lock(m_mutex);
    m_ownerId = ownerId;
}

u32 RttEstimator::getSrtt() const {
    return estimate().m_srtt;
}

u32 RttEstimator::getRto() const {
    return estimate().m_rto;
}

u32 RttEstimator::getRttVarTerm() const {
    return estimate().m_varTerm;
}

u32 RttEstimator::getLongTimeout() const {
    const Estimate current = estimate();
    return std::max(current.m_longTimeout, current.m_extra);
}

RttEstimator::Estimate RttEstimator::estimate() const {
    const std::lock_guard lock(m_mutex);
    return m_estimate;
}

}  // namespace VXMediaTrans
