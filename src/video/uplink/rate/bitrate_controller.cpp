/*
 * Feeds receiver loss reports and bitrate estimates into the send-side estimator, then compares
 * the result with the last estimate reported and calls the observer only when they differ. The
 * observer's minimum and, while the cap is on, its maximum bound what it is told. Nothing is
 * passed on until an observer has been set.
 */
#include "video/uplink/rate/bitrate_controller.h"

#include <algorithm>
#include <utility>

namespace VXMediaTrans {
namespace {

constexpr u32 kNoMaxBitrate = 1'000'000'000;

}  // namespace

void BitrateController::setBitrateObserver(NetworkChangeObserver& observer, u32 start, u32 min,
                                           u32 max) {
    const bool isKnown = std::exchange(m_observer, &observer) == &observer;
    m_estimator.setSendBitrate(isKnown ? std::max(start, m_estimator.currentEstimate().m_bitrate)
                                       : start);
    m_minBitrate = min;
    m_maxBitrate = max;
    m_estimator.setMinMaxBitrate(min, max != 0 ? max : kNoMaxBitrate);
    // A new observer has heard nothing yet: forgetting the last report lets the next feedback
    // reach it even if the estimate has not moved.
    if (!isKnown) {
        m_lastReported.reset();
    }
}

void BitrateController::setCapAtMax(bool capAtMax) {
    m_capAtMax = capAtMax;
    m_estimator.setCapAtMax(capAtMax);
}

void BitrateController::onReceivedReceiverReport(u8 fractionLost, u32 rttMs, u32 now) {
    m_estimator.updateReceiverBlock(fractionLost, static_cast<u16>(rttMs), now);
    maybeTriggerOnNetworkChanged();
}

void BitrateController::onReceivedEstimatedBitrate(u32 bitrate, u32 now) {
    m_estimator.updateReceiverEstimate(bitrate, now);
    maybeTriggerOnNetworkChanged();
}

void BitrateController::maybeTriggerOnNetworkChanged() {
    const SendBandwidthEstimator::Estimate estimate = m_estimator.currentEstimate();
    if (std::exchange(m_lastReported, estimate) == estimate || m_observer == nullptr) {
        return;
    }
    if (estimate.m_bitrate <= m_minBitrate) {
        m_observer->OnNetworkChanged(m_minBitrate);
        // Puts the estimator itself back at the minimum, so that later growth starts from there
        // and not from a figure below it.
        m_estimator.setSendBitrate(m_minBitrate);
    } else {
        m_observer->OnNetworkChanged(m_capAtMax ? std::min(estimate.m_bitrate, m_maxBitrate)
                                                : estimate.m_bitrate);
    }
}

}  // namespace VXMediaTrans
