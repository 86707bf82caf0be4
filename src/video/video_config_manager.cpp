/*
 * Stores the settings that arrive from the proxy and answers bitrate and mode queries by joining
 * them with the host's settings and the user's state. A pushed configuration is stored first and
 * then handed to the owner for re-applying, while encoder settings are only translated and stored.
 * Fast access begins in resetFastAccess() and ends either in finishFastAccess() or through the
 * timeout that onTimer() checks. Meta data just passes through to the owner's handler, and the
 * remaining timer work writes diagnostics.
 */
#include "video/video_config_manager.h"

#include <algorithm>
#include <utility>

#include <vxmediatrans/events/stream_meta_data.h>

#include "audio/link/audio_link_manager.h"
#include "core/link_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/meta_data_handler.h"
#include "core/state/vx_user_info.h"
#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/sequence.h"
#include "foundation/text/string_builder.h"
#include "protocol/messages/stream_config.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/link/video_link_manager.h"
#include "video/uplink/publish_manager.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {

namespace {

// These three are periods in onTimer() ticks, not milliseconds. The jobs coincide at tick 0 and
// then every 480 ticks.
constexpr u32 kFastAccessCheckTicks = 3;
constexpr u32 kSwitchParamsLogTicks = 20;
constexpr u32 kP2pStatusLogTicks = 32;
constexpr u32 kFastAccessTimeoutMs = 10000;

/// What the host is offered as its maximum bitrate, should it want a default.
constexpr u32 kHostMaxBitrateFallback = 300;
// In bit/s, and used when the host reports a maximum of 0.
constexpr u32 kDefaultMaxCodeRate = 800000;

// An encode configuration's keys; the proxy configuration keeps them as items 1021 to 1026.
constexpr u8 kEncodeEnabledKey = 20;
constexpr u8 kFirstEncodeKey = 21;
constexpr u8 kLastEncodeKey = 26;
constexpr u32 kEncodeItemBase = 1000;

// The result can still be 0, which both callers treat as "no maximum given".
u32 hostMaxBitrate() {
    return host::settings().getMaxBitrate(kHostMaxBitrateFallback);
}

}  // namespace

// The owner may still be building its other components, so nothing may be called on it here. The
// fast access timeout already runs from this moment.
VideoConfigManager::VideoConfigManager(VideoAppManager& owner) : m_owner(owner) {
    resetFastAccess();
}

void VideoConfigManager::onVideoConfig(const PVideoConfig& message) {
    if (message.m_config.empty()) {
        return;
    }
    logVideoConfig(message.m_config);
    m_proxyConfig.setConfigs(message.m_config);
    // This test reads the configuration stored just above, so it has to come after setConfigs().
    // In fast play HQ mode or QVS mode the audio links are not notified from here.
    if (!isFastPlayHQMode() && !VXTransMod::isQVSMode()) {
        LinkManager::instance()->getAudioLinkManager()->onVideoStreamNotify(
            FastAccessState::kNoDuration, {});
    }
    m_owner.updateVideoConfig();
}

void VideoConfigManager::logVideoConfig(const VideoProxyConfig::ConfigMap& configs) const {
    logMessage(kLogInfo, "%s %u recv video config", LogTag::kConfig,
               m_owner.getAppIdInfo().getAppId());
    for (const auto& [key, value] : configs) {
        logMessage(kLogInfo, "keyvalue: %u:%u", key, value);
    }
}

// The first enabled map wins and later ones are ignored, even if enabled too. For example, {20:1,
// 21:5, 26:7, 30:9} is stored as {1021:5, 1026:7}: key 20 only marks the map, and 30 is out of
// range.
void VideoConfigManager::onVideoEncodeConfig(const std::vector<std::map<u8, u32>>& configs) {
    const auto enabled = std::ranges::find_if(
        configs, [](const auto& config) { return valueOr(config, kEncodeEnabledKey) != 0; });
    if (enabled == configs.end()) {
        return;
    }

    VideoProxyConfig::EncodeConfigMap items;
    for (const auto& [key, value] : *enabled) {
        if (key >= kFirstEncodeKey && key <= kLastEncodeKey) {
            // The u32 base widens the sum, since a u8 key could not hold 1021.
            items[kEncodeItemBase + key] = value;
        }
    }
    // An enabled map without a key from 21 to 26 leaves the encoder settings stored earlier in
    // place.
    if (items.empty()) {
        return;
    }
    m_proxyConfig.setEncodeConfigs(items);
    // The index counts from key 21, so item(0) is 1021 and item(3) is 1024. Items 1025 and 1026
    // are stored but not logged.
    const auto item = [&](u32 index) {
        return valueOr(items, kEncodeItemBase + kFirstEncodeKey + index);
    };
    logMessage(kLogInfo, "recv video encode config %u %u %u %u", item(0), item(1), item(2),
               item(3));
}

// The mode goes through its setter so that the host hears of a change. Fast access and the P2P
// state are not touched; resetFastAccess() restores those.
void VideoConfigManager::reset() {
    setNonMergeLinkMode(LinkMode::kNotSet);
    m_proxyConfig.clear();
}

// With a publishBit of 500000, a proxy minimum of 300000, a host minimum of 200000 and neither a
// maximum nor a current rate from the host, the range is 200000 to 800000, starting at 640000.
CodeRateRange VideoConfigManager::getCodeControlVals(u32 publishBit) const {
    const u32 proxyMin = m_proxyConfig.proxyMinCodeRate();
    u32 appMax = hostMaxBitrate();
    const u32 appMin = host::settings().getMinBitrate();
    const u32 appCurrent = host::settings().getCurrentBitrate();
    logMessage(kLogInfo,
               "%s getCodeControlVals app Max %u Min:%u Cur %u, Proxy Min %u,appPublishRate:%u",
               LogTag::kVideoBitRate, appMax, appMin, appCurrent, proxyMin, publishBit);
    if (appMax == 0) {
        appMax = kDefaultMaxCodeRate;
        logMessage(kLogInfo, "%s adjust appMax coderate to 800kb.", LogTag::kVideoBitRate);
    }

    CodeRateRange range;
    range.m_max = std::max(proxyMin, appMax);
    // The minimum never exceeds proxyMin and the maximum is never below it, so the bounds given to
    // std::clamp are always in order. A 0 from any of the three sources makes the lower limit 0.
    range.m_min = std::min({publishBit, proxyMin, appMin});
    // Without a current rate the start is 80% of the maximum. The product is formed in 64 bits
    // because a maximum above 1073741823 would overflow u32 when multiplied by 4.
    const u32 wanted = appCurrent != 0 ? appCurrent : static_cast<u32>(u64{range.m_max} * 4 / 5);
    range.m_current = std::clamp(wanted, range.m_min, range.m_max);
    return range;
}

// A 0 on either side means that side sets no limit: 1200000 configured with a host maximum of
// 800000 gives 800000, and with a host maximum of 0 it gives 1200000. The result is 0 if both are
// 0.
u32 VideoConfigManager::getCodeRate() const {
    const u32 configured = VXTransMod::isQVSMode() ? m_proxyConfig.encodeCodeRate()
                                                   : m_proxyConfig.configuredCodeRate();
    const u32 hostMax = hostMaxBitrate();
    if (configured == 0) {
        return hostMax;
    }
    return hostMax != 0 ? std::min(configured, hostMax) : configured;
}

// Low latency overrides the proxy's switch, so the answer can change without a new configuration.
bool VideoConfigManager::isFastPlayHQMode() const {
    return !VXUserInfo::instance()->isLowLatency() && m_proxyConfig.bEnableFastPlayHQMode();
}

void VideoConfigManager::setNonMergeLinkMode(u32 mode) {
    // The exchange stores the new mode and yields the old one in a single step, so the mode is
    // already readable when the event goes out. Setting the same mode again delivers nothing.
    const u32 oldMode = m_nonMergeLinkMode.exchange(mode);
    if (mode == oldMode) {
        return;
    }
    logMessage(kLogInfo, "%s update nonMergeLink mode from %u to %u", LogTag::kConfig, oldMode,
               mode);
    NonMergeLinkModeEvent event;
    event.m_appId = m_owner.getAppIdInfo().getAppId();
    host::deliver(event);
}

void VideoConfigManager::resetFastAccess() {
    m_p2pState = P2pState::kServer;
    m_serverSubscribeCycle = false;
    m_fastAccess = true;
    m_fastAccessStartTime = host::tickCount();
}

// May be called repeatedly: it does nothing once fast access is over, or while the subscribe
// manager still waits for a frame. In the latter case a later call or the timeout ends it.
void VideoConfigManager::finishFastAccess() {
    if (!m_fastAccess) {
        return;
    }
    if (m_owner.getSubscribeManager().isWaitingFirstNormalIFrame()) {
        return;
    }
    logMessage(kLogInfo, "%s fast access finished", LogTag::kVideoFastAccess);
    m_fastAccess = false;
}

// Stream id 0x0000000500000007 yields publisher 5. Unlike onNotifyMetaData(), this passes on empty
// meta data too, and marks a stream as new only if its id is in newStreamIds.
void VideoConfigManager::onStreamStatusMetaData(const std::map<u64, MetaData>& metaDataByStream,
                                                const std::set<u64>& newStreamIds) {
    for (const auto& [streamId, metaData] : metaDataByStream) {
        m_owner.getMetaDataHandler().onRecvPublisherMetaData(
            streamId >> 32, streamId, false, newStreamIds.contains(streamId), metaData);
    }
}

void VideoConfigManager::onNotifyMetaData(u64 uid, u64 streamId, const MetaData& metaData) {
    if (!metaData.empty()) {
        m_owner.getMetaDataHandler().onRecvPublisherMetaData(uid, streamId, false, true, metaData);
    }
}

void VideoConfigManager::onTimer(u32 tick, u32 now) {
    if (tick % kFastAccessCheckTicks == 0) {
        checkFastAccessTimeout(now);
    }
    if (tick % kP2pStatusLogTicks == 0) {
        logP2pStatus();
    }
    if (tick % kSwitchParamsLogTicks == 0) {
        logSwitchParams();
    }
}

void VideoConfigManager::checkFastAccessTimeout(u32 now) {
    // Read once, so that the zero test and the deadline use the same value.
    const u32 startTime = m_fastAccessStartTime;
    // The deadline may wrap: a start at 4294960000 gives 2704. A plain comparison would then see
    // the time as over at once, hence seqNewer().
    if (m_fastAccess && startTime != 0 && seqNewer(now, startTime + kFastAccessTimeoutMs)) {
        logMessage(kLogInfo, "%s fast access force finished", LogTag::kVideoFastAccess);
        m_fastAccess = false;
    }
}

void VideoConfigManager::logP2pStatus() const {
    if (m_p2pState == P2pState::kP2p) {
        logMessage(kLogInfo, "%s in p2p mode", LogTag::kP2pSwitch);
    } else {
        logMessage(kLogInfo, "%s not in p2p mode, %s", LogTag::kP2pSwitch, whyNotP2p());
    }
}

// Gives only the first reason that applies, so a later one stays hidden until the earlier ones are
// resolved. It serves the log and decides nothing about the P2P state.
const char* VideoConfigManager::whyNotP2p() const {
    const VXUserInfo& user = *VXUserInfo::instance();
    if (!m_proxyConfig.bSupportP2p()) {
        return "config unsupport";
    }
    if (!m_proxyConfig.bSupperMobP2PPunch()) {
        return "config unsupport punch";
    }
    if (user.getNetState() != NetState::kWifi) {
        return "network is not wifi";
    }
    if (!LinkManager::instance()->getVideoLinkManager()->isAnyChannelReady(Channel::kUdp)) {
        return "udp not connected";
    }
    if (m_owner.getPublishManager().hasPublishing()) {
        return "i am publisher";
    }
    if (m_fastAccess) {
        return "in fast access status";
    }
    return user.isLowLatency() ? "low latency mode" : "don't know why";
}

void VideoConfigManager::logSwitchParams() const {
    const VideoProxyConfig& config = m_proxyConfig;
    // Every value is held as u32, so switches print as 0 or 1 and one format fits all rows.
    // Another single-value setting needs only a row here.
    const std::pair<const char*, u32> values[] = {
        {"bEnableLowLatency", VXUserInfo::instance()->isLowLatency()},
        {"encodeBitRate", host::settings().getEncodeBitrate(0)},
        {"minBuffer", host::settings().getMinVideoBufferMs()},
        {"proxyConfig codeRateType", config.codeRateType()},
        {"downlinkResendLimit", config.downlinkResendLimit()},
        {"bEnhanceDoubleResend", config.bEnhanceDoubleResend()},
        {"bLimitDowninkDoubleResend", config.bLimitDowninkDoubleResend()},
        {"bLimitFirstDownlinkResend", config.bLimitFirstDownlinkResend()},
        {"bOpenDecodeForceResend", config.bOpenDecodeForceResend()},
        {"bOpenRecvJitter", config.bOpenRecvJitter()},
        {"bSeparateUploadResendAndNormal", config.bSeparateUploadResendAndNormal()},
        {"bSupperMobP2PDataFlow", config.bSupperMobP2PDataFlow()},
        {"bSupperMobP2PPunch", config.bSupperMobP2PPunch()},
        {"bSupportP2p", config.bSupportP2p()},
        {"bUsingPublisherResendJitter", config.bUsingPublisherResendJitter()},
        {"bCalcResendTimesForUpload", config.bCalcResendTimesForUpload()},
        {"bEnableFastPlayHQMode", config.bEnableFastPlayHQMode()},
        {"bUsingSmoothDownlinkResend", config.bUsingSmoothDownlinkResend()},
        {"bUsingPiggybackingResend", config.bUsingPiggybackingResend()},
        {"serverPushFramesViaTcpDuration", config.serverPushFramesViaTcpDuration()},
    };

    const auto line = StringStreamPool::acquire();
    for (const auto& [label, value] : values) {
        line->appendFormat("%s %u ", label, value);
    }
    // The collected text ends in a space, so the format has none after its second %s. Each
    // threshold is printed for true first, then for false.
    logMessage(kLogInfo,
               "%s appConfig %sfqDropPacketThreshold %u %u fqNoIncreaseThreshold %u %u "
               "fqDisableFecThreshold %u %u",
               LogTag::kVideoSwitchPara, line->c_str(), config.fqDropPacketThreshold(true),
               config.fqDropPacketThreshold(false), config.fqNoIncreaseThreshold(true),
               config.fqNoIncreaseThreshold(false), config.fqDisableFecThreshold(true),
               config.fqDisableFecThreshold(false));
}

}  // namespace VXMediaTrans
