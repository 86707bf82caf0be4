/*
 * Limits the server's bandwidth figure by picking a branch from the last reported loss and
 * applying it to the measured send rate. The loss has to be set before the estimate is asked for,
 * or an older one decides. One stamp times both the warm-up and the gap between attenuations, and
 * a computed result never exceeds the server's figure.
 */
#include "video/uplink/rate/loss_band_width_estimator.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/sequence.h"
#include "video/link/video_proxy_config.h"
#include "video/uplink/send_flow_monitor.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kLossBandWidthEstimator;
constexpr u32 kWarmUpMs = 1000;
constexpr u32 kLogPeriodMs = 5000;

}  // namespace

LossBandWidthEstimator::LossBandWidthEstimator(const VideoProxyConfig& config,
                                               const SendFlowMonitor& flow)
    : m_config(config), m_flow(flow) {
    logMessage(kLogInfo, "%s construct", kTag);
    reloadConfig();
}

LossBandWidthEstimator::~LossBandWidthEstimator() {
    logMessage(kLogInfo, "%s deconstruct", kTag);
}

void LossBandWidthEstimator::reloadConfig() {
    reloadEnable();
    m_attenuationPercent = m_config.bwAttenuationCoefficient();
    m_attenuationPeriodMs = m_config.bwAttenuationCoefficientPeriod();
    m_increasePercent = m_config.bwIncreateCoefficient();
    m_minLossPercent = m_config.minLossRateThreshold();
    m_maxLossPercent = m_config.maxLossRateThreshold();
    m_sendRatePeriodMs = m_config.realSendRatePeriod();
    logMessage(kLogInfo,
               "%s enable:%s bwAttenuationCoefficient:%u, bwAttenuationCoefficientPeriod:%u, "
               "minLossRateThreshold:%u, maxLossRateThreshold:%u, realSendRatePeriod:%u, "
               "bwIncreateCoefficient:%u",
               kTag, m_enable ? "open" : "close", m_attenuationPercent, m_attenuationPeriodMs,
               m_minLossPercent, m_maxLossPercent, m_sendRatePeriodMs, m_increasePercent);
}

void LossBandWidthEstimator::reloadEnable() {
    m_enable = m_config.bLossBandwidthEstimatorEnabled();
}

void LossBandWidthEstimator::setLossRate(u32 sent, u32 received) {
    // With 200 sent and 190 received the loss is 5 percent. Received counts at or above the sent
    // count give 0, which keeps the unsigned subtraction from wrapping and avoids a division by 0.
    m_lossPercent = sent > received ? static_cast<float>((sent - received) * 100.0 / sent) : 0;
}

u32 LossBandWidthEstimator::onBwEstimator(u32 serverKbps, u32 now) {
    if (serverKbps == 0) {
        return 0;
    }
    const u32 sendKbps = m_flow.getSendRate(now, m_sendRatePeriodMs) / 1000;
    const u32 resultKbps = estimate(serverKbps, sendKbps, now);
    logEstimate(serverKbps, sendKbps, resultKbps, now);
    return resultKbps;
}

u32 LossBandWidthEstimator::estimate(u32 serverKbps, u64 sendKbps, u32 now) {
    const auto limited = [serverKbps](u64 kbps) {
        return static_cast<u32>(std::min<u64>(kbps, serverKbps));
    };
    if (!m_enable) {
        // Clearing the stamp sends a later enabling through the warm-up again, and drops the
        // attenuated figure so that it is not held then.
        m_lastStamp = 0;
        m_lastLossKbps = 0;
        return serverKbps;
    }
    if (m_lastStamp == 0) {
        // 0 means not started. The stamp is set a second ahead, and the server's figure passes
        // unchanged until the time reaches it.
        m_lastStamp = now + kWarmUpMs;
    }
    if (seqNewer(m_lastStamp, now)) {
        return serverKbps;
    }
    if (m_lossPercent < static_cast<float>(m_minLossPercent)) {
        return limited(sendKbps * m_increasePercent / 100);
    }
    if (m_lossPercent < static_cast<float>(m_maxLossPercent)) {
        return limited(sendKbps);
    }
    // Attenuates at most once a period. A cut lowers the send rate that the next cut is taken
    // from, so cutting on each call would compound: at 80 percent, 1000 becomes 800 and then 640.
    if (seqNewer(now, m_lastStamp + m_attenuationPeriodMs)) {
        m_lastStamp = now;
        m_lastLossKbps = limited(sendKbps * m_attenuationPercent / 100);
        return m_lastLossKbps;
    }
    // Holds the last attenuated figure until the next cut is due, limited anew because the
    // server's figure may have dropped below it. Before the first cut there is nothing to hold.
    return m_lastLossKbps != 0 ? limited(m_lastLossKbps) : serverKbps;
}

void LossBandWidthEstimator::logEstimate(u32 serverKbps, u32 sendKbps, u32 resultKbps, u32 now) {
    if (m_lastLogStamp == 0) {
        // The first call only starts the period, so the first line is logged about five seconds
        // later.
        m_lastLogStamp = now;
    }
    if (seqNewer(m_lastLogStamp + kLogPeriodMs, now)) {
        return;
    }
    m_lastLogStamp = now;
    logMessage(kLogInfo,
               "%s onBwEstimator coderate %u, lossRate %f, lastLossBw %u, delayBW %u, realSendRate "
               "%u, lossBW %u, lastStamp %u, now %u",
               kTag, m_coderate, m_lossPercent, m_lastLossKbps, serverKbps, sendKbps, resultKbps,
               m_lastStamp, now);
}

}  // namespace VXMediaTrans
