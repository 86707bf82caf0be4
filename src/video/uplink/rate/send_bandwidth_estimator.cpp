/*
 * Keeps one running bitrate and corrects it as the receiver reports: the loss decides between
 * growth, a hold and a cut, and the receiver's own estimate bounds the result. Both update methods
 * end in capBitrateToThresholds, so a new minimum or maximum takes effect at the next report, not
 * when it is set. Times are compared by unsigned difference, which survives the clock's wrap.
 */
#include "video/uplink/rate/send_bandwidth_estimator.h"

#include <algorithm>
#include <cmath>

#include "foundation/log.h"
#include "foundation/numeric.h"

namespace VXMediaTrans {
namespace {

constexpr u8 kLowLoss = 5;
constexpr u8 kHighLoss = 26;
constexpr double kIncreaseFactor = 1.08;
constexpr double kIncreaseBps = 1000;
constexpr u32 kDecreasePauseMs = 300;
constexpr u64 kDecreaseScale = 512;
constexpr u32 kHistoryMs = 1000;
constexpr u32 kWarningPauseMs = 10000;

/// What TCP would achieve (RFC 5348, section 3.1).
u32 tfrcRate(u16 rttMs, u8 fractionLost) {
    constexpr double kSegmentBits = 8000;
    // Zero stands for no figure: the caller's std::max then keeps its own value, and the divisions
    // below never see a zero.
    if (rttMs == 0 || fractionLost == 0) {
        return 0;
    }
    const double p = fractionLost / 255.0;
    const double rtt = rttMs / 1000.0;
    const double rto = 4 * rtt;
    return saturatingCast<u32>(
        kSegmentBits /
        (rtt * std::sqrt(2 * p / 3) + rto * 3 * std::sqrt(3 * p / 8) * p * (1 + 32 * p * p)));
}

}  // namespace

void SendBandwidthEstimator::setSendBitrate(u32 bitrate) {
    m_estimate.m_bitrate = bitrate;
    m_minHistory.clear();
}

void SendBandwidthEstimator::setMinMaxBitrate(u32 minBitrate, u32 maxBitrate) {
    m_minBitrate = minBitrate;
    m_maxBitrate = maxBitrate;
}

void SendBandwidthEstimator::updateReceiverEstimate(u32 bitrate, u32 now) {
    m_receiverEstimate = bitrate;
    capBitrateToThresholds(now);
}

void SendBandwidthEstimator::updateReceiverBlock(u8 fractionLost, u16 rttMs, u32 now) {
    m_estimate.m_fractionLost = fractionLost;
    m_estimate.m_rttMs = rttMs;
    updateMinHistory(now);

    u32& bitrate = m_estimate.m_bitrate;
    // Growth starts from the lowest bitrate of the last second, so that frequent reports do not
    // compound: from 1,000,000, each report within that second gives 1,081,000. A loss of 6 to 26
    // leaves the bitrate as it is.
    if (fractionLost <= kLowLoss) {
        bitrate = saturatingCast<u32>(std::round(m_minHistory.front().m_bitrate * kIncreaseFactor) +
                                      kIncreaseBps);
    } else if (fractionLost > kHighLoss && now - m_lastDecreaseTime >= rttMs + kDecreasePauseMs) {
        m_lastDecreaseTime = now;
        // The cut is about half the loss: 128 leaves 384/512, three quarters.
        const auto lowered =
            static_cast<u32>(bitrate * (kDecreaseScale - fractionLost) / kDecreaseScale);
        bitrate = std::max(lowered, tfrcRate(rttMs, fractionLost));
    }
    capBitrateToThresholds(now);
}

void SendBandwidthEstimator::updateMinHistory(u32 now) {
    while (!m_minHistory.empty() && now - m_minHistory.front().m_time >= kHistoryMs) {
        m_minHistory.pop_front();
    }
    // Dropping what is not lower keeps the deque rising, so its front is the minimum.
    while (!m_minHistory.empty() && m_minHistory.back().m_bitrate >= m_estimate.m_bitrate) {
        m_minHistory.pop_back();
    }
    m_minHistory.push_back({now, m_estimate.m_bitrate});
}

void SendBandwidthEstimator::capBitrateToThresholds(u32 now) {
    u32& bitrate = m_estimate.m_bitrate;
    if (m_receiverEstimate != 0) {
        bitrate = std::min(bitrate, m_receiverEstimate);
    }
    if (m_capAtMax) {
        bitrate = std::min(bitrate, m_maxBitrate);
    }
    if (bitrate >= m_minBitrate) {
        return;
    }
    if (m_lastWarningTime == 0 || now - m_lastWarningTime >= kWarningPauseMs) {
        m_lastWarningTime = now;
        logMessage(kLogInfo,
                   "Estimated available bandwidth %u kbps is below configured min bitrate %u kbps.",
                   bitrate / 1000, m_minBitrate / 1000);
    }
    // Comes last, so the minimum wins over the receiver's estimate and the maximum.
    bitrate = m_minBitrate;
}

}  // namespace VXMediaTrans
