#include "video/video_app_manager.h"

#include <vxmediatrans/requests/video_publish.h>

#include "core/link_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/meta_data_handler.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "stats/video/video_statics.h"
#include "video/link/video_link_manager.h"
#include "video/link/video_token_manager.h"
#include "video/uplink/video_server_record.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {

namespace {

const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

VideoAppManager::VideoAppManager(u32 appId) {
    m_appIdInfo = std::make_unique<AppIdInfo>();
    m_metaDataHandler = std::make_unique<MetaDataHandler>(*this);
    m_videoStatics = std::make_unique<VideoStatics>(*this);
    m_videoConfig = std::make_unique<VideoConfigManager>(*this);
    // TODO(video-downlink): create ServerTimeSync (getServerTimeSync).
    m_serverRecord = std::make_unique<VideoServerRecord>(*this);
    // TODO(video-uplink): create PublishManager (getPublishManager).
    // TODO(video-downlink): create SubscribeManager (getSubscribeManager), then MultiCodeRate
    // (getMultiCodeRate).
    // TODO(p2p): create the StreamRater array, then P2PLossCalculator on it
    // (getStreamLossCalculator).
    m_videoTokenManager = std::make_unique<VideoTokenManager>();
    setAppId(appId);
    logMessage(kLogInfo, "%u Create VideoAppManager %p", appId, static_cast<void*>(this));
}

VideoAppManager::~VideoAppManager() {
    const u32 ownAppId = appId();
    m_videoTokenManager.reset();
    // TODO(p2p): destroy P2PLossCalculator, then the StreamRater array.
    // TODO(video-downlink): destroy MultiCodeRate, then SubscribeManager.
    // TODO(video-uplink): destroy PublishManager.
    m_serverRecord.reset();
    // TODO(video-downlink): destroy ServerTimeSync.
    m_videoConfig.reset();
    m_videoStatics.reset();
    m_metaDataHandler.reset();
    m_appIdInfo.reset();
    logMessage(kLogInfo, "%u end of VideoAppManager destruction %p", ownAppId,
               static_cast<void*>(this));
}

void VideoAppManager::onTimer(u32 tick, u32 now) {
    // TODO(p2p): P2PLossCalculator::statisticsAll().
    // TODO(video-downlink): SubscribeManager::tick(tick, now).
    // TODO(video-uplink): PublishManager::onTimer(tick, now).
    m_serverRecord->onTimer(tick);
    m_videoStatics->onTimer(tick, now);
    // TODO(video-downlink): ServerTimeSync's tick.
    m_videoConfig->onTimer(tick, now);
}

void VideoAppManager::onMediaTaskCycle([[maybe_unused]] u32 now) {
    // TODO(video-uplink): PublishManager::onMediaTaskCycle(now).
    // TODO(video-downlink): SubscribeManager's cycle (every watched stream's cycle, every signal
    // stream's timer).
    // TODO(p2p): P2PManager::onDecodeRequire(now), only in CDN-P2P mode.
}

void VideoAppManager::startVideoManager(bool fetchProxies) {
    logMessage(kLogInfo, "%u ========= video app manager start, fetch %s", appId(),
               boolText(fetchProxies));
    FirstVideoStatics& firstVideo = m_videoStatics->getFirstVideoStatics();
    firstVideo.startNew(host::tickCount());
    if (fetchProxies) {
        logMessage(kLogInfo, " ========= VideoAppManager::startVideoManager().");
        LinkManager::instance()->stopVideoLink();
        LinkManager::instance()->startMediaLink();
    } else {
        firstVideo.setProxyFetchTime(host::tickCount());
    }
    m_videoConfig->resetFastAccess();
}

void VideoAppManager::stopVideoManager(bool stopLinks) {
    logMessage(kLogInfo, "%u =========  video app manager stop, stop %s", appId(),
               boolText(stopLinks));
    // TODO(video-downlink): stop SubscribeManager (all streams).
    // TODO(video-uplink): PublishManager::stopAllPublisher().
    // TODO(video-downlink): ServerTimeSync::reset().
    m_serverRecord->stopServerRecord();
    m_videoStatics->reset();
    // TODO(p2p): reset the StreamRater array; P2PLossCalculator::clearTotals().
    if (stopLinks) {
        LinkManager::instance()->stopVideoLink();
        logMessage(kLogInfo, "%u video app manager stop stopVideoLink, stop %s", appId(),
                   boolText(stopLinks));
    }
    m_metaDataHandler->clear();
}

void VideoAppManager::stopAndReset() {
    stopVideoManager(false);
    m_videoConfig->reset();
    m_metaDataHandler->clear();
    // TODO(video-downlink): MultiCodeRate::clearCodeRates().
}

void VideoAppManager::switchCdnMode(bool toCdn) {
    logMessage(kLogInfo, "%s %u switch to %s mode.", LogTag::kCdnModeSwitch, appId(),
               toCdn ? "cdn" : "wq");
    stopVideoManager(true);
    setLinkMode(toCdn);
    startVideoManager(!toCdn);
}

void VideoAppManager::setLinkMode(bool toCdn) {
    const u32 mode = toCdn ? LinkMode::kCdn : LinkMode::kProxy;
    LinkManager::instance()->getVideoLinkManager()->getProxyFetcher()->setFetchValue(
        toCdn ? LinkMode::kCdn : LinkMode::kProxy);
    m_videoConfig->setNonMergeLinkMode(mode);
}

void VideoAppManager::prepareReopen() {
    logMessage(kLogInfo, "%u videoAppManager prepareReopen", appId());
    m_videoConfig->resetFastAccess();
    // TODO(video-downlink): SubscribeManager::switchToServerMode(), then
    // setFirstStreamsReady(false).
}

void VideoAppManager::onMediaDelete() {
    logMessage(kLogInfo, "%u videoAppManager onMediaDelete", appId());
    m_videoConfig->resetFastAccess();
    // TODO(video-downlink): SubscribeManager's media delete (server mode, close all streams, reset
    // A/V sync readiness).
}

void VideoAppManager::setAppId(u32 appId) {
    logMessage(kLogInfo, "%s set appId %u successfully", LogTag::kAppIdInfo, appId);
    m_appIdInfo->setAppId(appId);
    m_appIdInfo->setOrgAppId(appId);
    // TODO(video-downlink): give appId to SubscribeManager's DownlinkResendLimit and
    // RttEstimator::setOwnerId (the host's thread comes here too).
}

void VideoAppManager::resetAppId(u64 subSid) {
    VXUserInfo& user = *VXUserInfo::instance();
    const u32 userAppId = user.getAppId();
    m_appIdInfo->reset();
    setAppId(userAppId);
    m_appIdInfo->resetGroupIds(subSid);
    user.setAppId(userAppId);
}

void VideoAppManager::changeChannelId(u32 channelId) {
    const u32 oldChannelId = m_appIdInfo->getChannelId();
    if (channelId == oldChannelId) {
        logMessage(kLogInfo, "%s %u changeChannelId, channelId not change %u", LogTag::kAppIdInfo,
                   appId(), channelId);
        return;
    }
    logMessage(kLogInfo, "%s %u change video broadcast group, oldChannelId %u channelId %u",
               LogTag::kAppIdInfo, appId(), oldChannelId, channelId);
    // TODO(video-downlink): level = GroupIdHelper::getCodeRateByAppIdChannelId(appId(), channelId).
    m_appIdInfo->setChannelId(channelId);
    // TODO(video-downlink): MultiCodeRate::setCodeRateLevel(level, 0).
}

void VideoAppManager::onAppBackground(bool toBackground) {
    logMessage(kLogInfo, "%s %u onAppBackground toBackground %s", LogTag::kPhoneDevice, appId(),
               boolText(toBackground));
    m_videoStatics->getVideoRecvStatics().setToBackground(toBackground);
    m_videoStatics->getLinkErrorStatics().onBackground(toBackground);
}

void VideoAppManager::switchToLowLatency([[maybe_unused]] bool on) {
    logMessage(kLogInfo, "%s %u media normal switch to lowlate.", LogTag::kVideoSwitchPara,
               appId());
    // TODO(video-downlink): pass `on` to every watched stream through SubscribeManager.
}

void VideoAppManager::refreshConfig() {
    logMessage(kLogInfo, "%s %u refreshConfig", LogTag::kVideoUpload, m_appIdInfo->getOrgAppId());
    MetaData metaData;
    host::settings().getExtraMetaData(metaData);
    m_metaDataHandler->setMyExtraMetaData(metaData);

    std::map<u32, u32> numbers;
    std::map<u32, std::string> texts;
    host::settings().getExtraBroadcastData(numbers, texts);
    m_metaDataHandler->setMyExtraBrocadcastData(numbers, texts);
}

void VideoAppManager::updateVideoConfig() {
    // TODO(video-uplink): PublishManager::updateVideoConfig().
}

bool VideoAppManager::fetchProxyAndStartPublish(const StartPublishVideoRequest& request) {
    if (m_videoConfig->isNonMergeLinkMode2()) {
        logMessage(kLogInfo,
                   "fetchProxyAndStartPublish. %s start publish video and switch to wq mode.",
                   LogTag::kCdnModeSwitch);
        switchCdnMode(false);
    } else if (!LinkManager::instance()->checkFetchProxyOnVipMode()) {
        LinkManager::instance()->getVideoLinkManager()->getProxyFetcher()->checkProxyEnough(
            host::tickCount());
    }
    // TODO(video-uplink): return true when PublishManager::startPublish(request.m_streamId,
    // request) finds a publisher.
    logMessage(kLogInfo, "%s fetchProxyAndStartPublish can't find VideoPublisher by streamId %llu",
               LogTag::kVideoUpload, request.m_streamId);
    return false;
}

void VideoAppManager::onNotifyRtmpStream(const NotifyRtmpStreamRequest& request) {
    m_appIdInfo->setRtmpStream(request.m_started, request.m_params);
    // TODO(video-uplink): PublishManager::sendNotifyRtmpStream().
}

u32 VideoAppManager::appId() const {
    return m_appIdInfo->getAppId();
}

}  // namespace VXMediaTrans
