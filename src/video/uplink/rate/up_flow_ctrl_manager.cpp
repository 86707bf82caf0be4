/*
 * Turns acknowledgements into a bandwidth for the encoder and, on a separate cycle, lets one
 * strategy act on it. In server mode an acknowledgement sets the link's rate and the send budget
 * and hands the video's share to the adjuster; in client mode it feeds the bitrate controller,
 * whose answer comes back through OnNetworkChanged. Neither path sets the encoder's bitrate: that
 * waits for onBitrateCycle, which reads what the adjuster has stored.
 */
#include "video/uplink/rate/up_flow_ctrl_manager.h"

#include <algorithm>

#include "core/link_manager.h"
#include "core/media_manager.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "stats/video/video_statics.h"
#include "video/link/video_link_manager.h"
#include "video/uplink/send_flow_monitor.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

using BweMode = VideoProxyConfig::BweMode;

/// The server's figure only opens the gate; the bandwidth taken is always this.
constexpr u32 kCeilingKbps = 1'000'000;
constexpr u32 kUsablePercent = 95;
constexpr u32 kBytesPerKilobit = 125;
constexpr double kAudioMargin = 1.5;

constexpr u32 kFixedAudioBitrate = 40000;
constexpr u32 kLeastAudioBitrate = 50000;
constexpr u32 kLongAudioSpanMs = 10000;
constexpr u32 kShortAudioSpanMs = 1000;

constexpr u32 kBadChecksAllowed = 3;

SendFlowMonitor& flowMonitor() {
    return *MediaManager::instance()->getSendFlowMonitor();
}

VideoLinkManager& links() {
    return *LinkManager::instance()->getVideoLinkManager();
}

// Maps 1/10000 to 1/255, rounding down: 200, which is 2 %, becomes 5. The bound keeps a rate above
// 10000 from wrapping in the u8.
u8 toFractionLost(u32 lossRate) {
    constexpr u32 kAllLost = 10000;
    return static_cast<u8>(std::min(lossRate, kAllLost) * 255 / kAllLost);
}

// A total that does not exceed the sound is passed on whole, since the subtraction would give zero
// or wrap.
u32 videoShare(u32 total, u32 audio) {
    return total > audio ? total - audio : total;
}

}  // namespace

UpFlowCtrlManager::UpFlowCtrlManager(IRateControlTarget& target)
    : m_target(target),
      m_lossBitrateController(target),
      m_bitrateAdjuster(target),
      m_lossBandWidthEstimator(target.getProxyConfig(), flowMonitor()) {}

void UpFlowCtrlManager::initCapAtMax() {
    m_bitrateController.setCapAtMax(!m_target.getPublishSwitch94());
}

void UpFlowCtrlManager::onFlowCtrlChange(bool enable) {
    logMessage(kLogInfo,
               "%s %u onFlowCtrlChange bEnalbeFlowCtrl %u reset BitrateController max "
               "bitrateControl",
               LogTag::kUpFlowCtrl, m_target.getAppId(), enable);
    m_bitrateController.setCapAtMax(!enable);
}

void UpFlowCtrlManager::setBitrateRange(u32 min, u32 max, u32 current) {
    m_lossBitrateController.setRange(min, max, current);
    // The adjuster returns the current bitrate clamped to the new range, and the controller must
    // start from that value, so the adjuster goes first.
    const u32 start = m_bitrateAdjuster.setBitrateRange(min, max, current);
    m_bitrateController.setBitrateObserver(*this, start, min, max);
}

void UpFlowCtrlManager::onPublishStatusChange() {
    m_lossBitrateController.onPublishStatusChange();
    m_bitrateAdjuster.onPublishStatusChange();
}

void UpFlowCtrlManager::onFirstFrame(u32 now) {
    m_lossBitrateController.setCycleStamp(now);
    m_bitrateAdjuster.setSwitchStamp(now);
}

void UpFlowCtrlManager::resetBitrateControl() {
    m_lossBitrateController.markUnack();
    m_bitrateAdjuster.requestDecrease();
}

void UpFlowCtrlManager::onStreamDataAckBw(u32 serverKbps, u32 serverLossRate, u32 rttMs, u32 now,
                                          u32 linkId) {
    // A zero from the estimator ends the handling here: the bandwidth, the statistics and both
    // modes below stay untouched.
    if (m_lossBandWidthEstimator.onBwEstimator(serverKbps, now) == 0) {
        return;
    }
    m_bandwidthKbps = kCeilingKbps;
    VideoRecvStatics& statics =
        VideoManager::instance()->getMyAppManager().getVideoStatics().getVideoRecvStatics();
    statics.addUplinkBandwidth(m_bandwidthKbps);
    statics.addUplinkAckValue(serverLossRate);

    const BweMode mode = m_target.getProxyConfig().bweMode();
    if (mode == BweMode::kServer) {
        shareServerBandwidth(linkId, now);
    } else if (mode == BweMode::kClient) {
        feedBitrateController(serverLossRate, rttMs, now);
    }
}

void UpFlowCtrlManager::shareServerBandwidth(u32 linkId, u32 now) {
    const u32 minBitrate = host::settings().getMinBitrate();
    const u32 audioBitrate = 8 * flowMonitor().getMaxAudioFlow();
    const bool isTooLittle = minBitrate + audioBitrate * kAudioMargin > m_bandwidthKbps * 1000.0;
    // Where the bandwidth cannot hold the least video bitrate and one and a half times the sound,
    // the budget still gets at least that video bitrate; otherwise the floor is 0 and has no
    // effect.
    const u32 floorKbps = isTooLittle ? minBitrate / 1000 : 0;

    // The link's rate is stored before the total is read, because the budget and the video's share
    // follow the total over the links. For 1,000,000 kbit/s the rate is 950,000 kbit/s, or
    // 118,750,000 bytes per second.
    links().setLinkSendRate(linkId, m_bandwidthKbps * kUsablePercent / 100 * kBytesPerKilobit);
    const u32 bytesPerSecond = links().getTotalSendRate();
    flowMonitor().setSendBudget(std::max(bytesPerSecond, floorKbps * kBytesPerKilobit));
    m_bitrateAdjuster.onBandwidth(videoShare(8 * bytesPerSecond, audioBitrate), now);
}

void UpFlowCtrlManager::feedBitrateController(u32 serverLossRate, u32 rttMs, u32 now) {
    // With the switch on, the lower of the two loss rates counts, so a loss that just one side
    // sees does not push the bitrate down.
    const u32 lossRate = m_target.getPublishSwitch94()
                             ? std::min(serverLossRate, m_target.getUplinkLossRate())
                             : serverLossRate;
    m_bitrateController.onReceivedReceiverReport(toFractionLost(lossRate), rttMs, now);
    // The product is 1,000,000,000 bit/s, which still fits in a u32.
    m_bitrateController.onReceivedEstimatedBitrate(m_bandwidthKbps * 1000, now);
}

void UpFlowCtrlManager::OnNetworkChanged(u32 targetBitrate) {
    if (!m_target.isPublishing()) {
        return;
    }
    u32 audioBitrate = kFixedAudioBitrate;
    if (m_target.getPublishSwitch94()) {
        SendFlowMonitor& flow = flowMonitor();
        // The budget covers sound and video together, in bytes, so it takes the whole target; the
        // sound is subtracted only for the encoder below.
        flow.setSendBudget(targetBitrate / 8);
        const u32 now = host::lastTickCount();
        // The larger of the long and the short average counts, so a sudden rise in sound is
        // covered at once and a short pause does not hand its share to the video. Without the
        // switch the sound is a fixed 40,000: a target of 1,000,000 leaves 960,000.
        audioBitrate =
            std::max({kLeastAudioBitrate, 8 * flow.getAvgAudioFlowWithin(now, kLongAudioSpanMs),
                      8 * flow.getAvgAudioFlowWithin(now, kShortAudioSpanMs)});
    }
    m_bitrateAdjuster.setBandwidth(videoShare(targetBitrate, audioBitrate));
}

void UpFlowCtrlManager::onBitrateCycle(u32 now) {
    if (!host::settings().isBitrateControlEnabled()) {
        return;
    }
    // The order is a priority: flow control wins over the switch, and the switch over the
    // bandwidth mode. The first strategy returns its bitrate instead of setting it, with 0 for no
    // change.
    if (m_target.getFlowCtrlMode()) {
        if (const u32 bitrate = m_bitrateAdjuster.checkCycleOnFlowCtrl(now); bitrate != 0) {
            m_target.setBitrate(bitrate);
        }
    } else if (m_target.getPublisherSwitch11()) {
        m_bitrateAdjuster.switchBitRate(now);
    } else if (m_target.getBweMode() == BweMode::kOff) {
        m_lossBitrateController.onBitrateCycle(links().isAnyChannelReady(Channel::kUdp), now);
    } else {
        m_bitrateAdjuster.adjustOnCycle(now);
    }
}

void UpFlowCtrlManager::onPathSecond(u32 now) {
    // Both terms are bytes per second: 2,000,000 bit/s of video and 5,000 bytes of sound need
    // 255,000.
    const u32 neededBytes = m_target.getBitrate() / 8 + flowMonitor().getMaxAudioFlow();
    m_pathSendLimit.onSecond(neededBytes, now);
}

void UpFlowCtrlManager::checkNetworkRecover(u32 now) {
    const VideoProxyConfig& config = m_target.getProxyConfig();
    if (m_target.isPublishing() && config.bweMode() != BweMode::kOff) {
        // This also discards old samples, and it runs even when recovery detection is off.
        m_bitrateAdjuster.updatePeakBandwidth(now);
    }
    if (!config.bNetworkRecoverDetect()) {
        return;
    }
    // The threshold is in percent and the loss in 1/10000: a threshold of 10 is passed from 1001
    // on.
    const bool isBad = m_target.getUplinkLossRate() > u64{config.networkRecoverThreshold()} * 100;
    // One good check starts the count again, so it takes four bad checks in a row to mark the
    // network bad. The mark then outlasts good checks until the bandwidth is sustained.
    m_recoverLossCount = isBad ? m_recoverLossCount + 1 : 0;
    m_badNetwork = m_badNetwork || m_recoverLossCount > kBadChecksAllowed;
    if (m_badNetwork && !isBad && m_bitrateAdjuster.isBandwidthSustained(now)) {
        // Cleared before the call, so that one bad spell is reported once.
        m_badNetwork = false;
        m_target.onNetworkRecovered();
    }
}

}  // namespace VXMediaTrans
