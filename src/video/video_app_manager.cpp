/*
 * Owns the parts that do the video work under one app id and ties them together. It builds them in
 * order of need, passes on timer ticks and outside events, and takes them down in reverse. The
 * parts keep a reference to this manager and reach one another through it, so the order of
 * building, stopping and destroying matters. Changes between the cdn and proxy link modes run
 * through a full stop and start.
 */
#include "video/video_app_manager.h"

#include <vxmediatrans/requests/video_publish.h>

#include "core/link_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/group_id_helper.h"
#include "core/state/meta_data_handler.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "p2p/loss/p2p_loss_calculator.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "stats/video/video_statics.h"
#include "video/downlink/subscribe/multi_code_rate.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/downlink/sync/server_time_sync.h"
#include "video/link/video_link_manager.h"
#include "video/link/video_token_manager.h"
#include "video/uplink/publish_manager.h"
#include "video/uplink/video_publisher.h"
#include "video/uplink/video_server_record.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {

namespace {

const char* boolText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// The parts get this manager while it is still incomplete, so a constructor that reaches for a
// part built further down finds a null pointer. setAppId() has to come last, because it writes to
// both the app id info and the subscribe manager.
VideoAppManager::VideoAppManager(u32 appId) {
    m_appIdInfo = std::make_unique<AppIdInfo>();
    m_metaDataHandler = std::make_unique<MetaDataHandler>(*this);
    m_videoStatics = std::make_unique<VideoStatics>(*this);
    m_videoConfig = std::make_unique<VideoConfigManager>(*this);
    m_serverTimeSync = std::make_unique<ServerTimeSync>(*this);
    m_serverRecord = std::make_unique<VideoServerRecord>(*this);
    m_publishManager = std::make_unique<PublishManager>(*this);
    m_subscribeManager = std::make_unique<SubscribeManager>(*this);
    m_multiCodeRate = std::make_unique<MultiCodeRate>(*this);
    m_lossCalculator = std::make_unique<P2PLossCalculator>();
    m_videoTokenManager = std::make_unique<VideoTokenManager>();
    setAppId(appId);
    logMessage(kLogInfo, "%u Create VideoAppManager %p", appId, static_cast<void*>(this));
}

VideoAppManager::~VideoAppManager() {
    // Kept for the closing log line, as appId() cannot be used once m_appIdInfo is gone.
    const u32 ownAppId = appId();
    // The decode threads use most of what follows.
    for (StreamManager* stream : m_subscribeManager->getStreamManagers()) {
        stream->stopAllVideoThreads();
    }
    // Reverses the order of construction, so that a part can still reach those built before it
    // while it is destroyed. The loss calculator, which got no reference to this manager, is left
    // to the member destructors.
    m_videoTokenManager.reset();
    m_multiCodeRate.reset();
    m_subscribeManager.reset();
    m_publishManager.reset();
    m_serverRecord.reset();
    m_serverTimeSync.reset();
    m_videoConfig.reset();
    m_videoStatics.reset();
    m_metaDataHandler.reset();
    m_appIdInfo.reset();
    logMessage(kLogInfo, "%u end of VideoAppManager destruction %p", ownAppId,
               static_cast<void*>(this));
}

void VideoAppManager::onTimer(u32 tick, u32 now) {
    m_lossCalculator->statisticsAll();
    m_subscribeManager->tick(tick, now);
    m_publishManager->onTimer(tick, now);
    m_serverRecord->onTimer(tick);
    m_videoStatics->onTimer(tick, now);
    m_serverTimeSync->onTimer(tick, now);
    m_videoConfig->onTimer(tick, now);
}

void VideoAppManager::onMediaTaskCycle(u32 now) {
    m_publishManager->onMediaTaskCycle(now);
    m_subscribeManager->onMediaTaskCycle(now);
    if (p2p::manager().isCdnP2PMode()) {
        p2p::manager().onDecodeRequire(now);
    }
}

// A start with fetchProxies replaces the video link by a new media link. Without it the links are
// left alone, and the caller must have them in the wanted state.
void VideoAppManager::startVideoManager(bool fetchProxies) {
    logMessage(kLogInfo, "%u ========= video app manager start, fetch %s", appId(),
               boolText(fetchProxies));
    FirstVideoStatics& firstVideo = m_videoStatics->getFirstVideoStatics();
    // Has to run before the fetch time is set below, which belongs to the new measurement.
    firstVideo.startNew(host::tickCount());
    if (fetchProxies) {
        logMessage(kLogInfo, " ========= VideoAppManager::startVideoManager().");
        LinkManager::instance()->stopVideoLink();
        LinkManager::instance()->startMediaLink();
    } else {
        // There is nothing to fetch, so the fetch counts as finished now and adds practically no
        // time to the first video.
        firstVideo.setProxyFetchTime(host::tickCount());
    }
    m_videoConfig->resetFastAccess();
}

// Stops the parts that use the links before the links themselves. With stopLinks false the links
// stay up for whoever starts next. The video config and the code rates are kept, which lets
// switchCdnMode() go on with them.
void VideoAppManager::stopVideoManager(bool stopLinks) {
    logMessage(kLogInfo, "%u =========  video app manager stop, stop %s", appId(),
               boolText(stopLinks));
    m_subscribeManager->stop();
    m_publishManager->stopAllPublisher();
    m_serverTimeSync->reset();
    m_serverRecord->stopServerRecord();
    m_videoStatics->reset();
    m_lossCalculator->clearTotals();
    if (stopLinks) {
        LinkManager::instance()->stopVideoLink();
        logMessage(kLogInfo, "%u video app manager stop stopVideoLink, stop %s", appId(),
                   boolText(stopLinks));
    }
    m_metaDataHandler->clear();
}

// Goes further than stopVideoManager() by also dropping the config and the code rates, but leaves
// the links running.
void VideoAppManager::stopAndReset() {
    stopVideoManager(false);
    m_videoConfig->reset();
    m_metaDataHandler->clear();
    m_multiCodeRate->clearCodeRates();
}

// The mode is changed between stop and start, while the links are down, so that the new start
// already finds it. Only the way back from cdn fetches proxies, hence the negated argument. All
// publishers are stopped on the way and are not started again here.
void VideoAppManager::switchCdnMode(bool toCdn) {
    logMessage(kLogInfo, "%s %u switch to %s mode.", LogTag::kCdnModeSwitch, appId(),
               toCdn ? "cdn" : "wq");
    stopVideoManager(true);
    setLinkMode(toCdn);
    startVideoManager(!toCdn);
}

// The proxy fetcher and the video config each keep the mode, and both must be given the same one.
void VideoAppManager::setLinkMode(bool toCdn) {
    const u32 mode = toCdn ? LinkMode::kCdn : LinkMode::kProxy;
    LinkManager::instance()->getVideoLinkManager()->getProxyFetcher()->setFetchValue(
        toCdn ? LinkMode::kCdn : LinkMode::kProxy);
    m_videoConfig->setNonMergeLinkMode(mode);
}

// Prepares only the receiving side and fast access; publishers, links and statistics are not
// touched, unlike in stopVideoManager().
void VideoAppManager::prepareReopen() {
    logMessage(kLogInfo, "%u videoAppManager prepareReopen", appId());
    m_videoConfig->resetFastAccess();
    m_subscribeManager->switchToServerMode();
    m_subscribeManager->setFirstStreamsReady(false);
}

void VideoAppManager::onMediaDelete() {
    logMessage(kLogInfo, "%u videoAppManager onMediaDelete", appId());
    m_videoConfig->resetFastAccess();
    m_subscribeManager->onMediaDelete();
}

// The resend limit and the round trip estimator are told the id separately, so a change made on
// m_appIdInfo alone would leave them with the old one.
void VideoAppManager::setAppId(u32 appId) {
    logMessage(kLogInfo, "%s set appId %u successfully", LogTag::kAppIdInfo, appId);
    m_appIdInfo->setAppId(appId);
    m_appIdInfo->setOrgAppId(appId);
    m_subscribeManager->getDownlinkResendLimit().setAppId(appId);
    m_subscribeManager->getRttEstimator().setOwnerId(appId);
}

void VideoAppManager::resetAppId(u64 subSid) {
    VXUserInfo& user = *VXUserInfo::instance();
    const u32 userAppId = user.getAppId();
    // Clearing comes first, so that it cannot undo the ids set after it. The app id is the user's
    // current one, and the group ids follow from subSid.
    m_appIdInfo->reset();
    setAppId(userAppId);
    m_appIdInfo->resetGroupIds(subSid);
    user.setAppId(userAppId);
}

void VideoAppManager::changeChannelId(u32 channelId) {
    const u32 oldChannelId = m_appIdInfo->getChannelId();
    // An unchanged channel returns early and so leaves the current code rate level as it is.
    if (channelId == oldChannelId) {
        logMessage(kLogInfo, "%s %u changeChannelId, channelId not change %u", LogTag::kAppIdInfo,
                   appId(), channelId);
        return;
    }
    logMessage(kLogInfo, "%s %u change video broadcast group, oldChannelId %u channelId %u",
               LogTag::kAppIdInfo, appId(), oldChannelId, channelId);
    // The level belongs to the new channel, so it is looked up with the argument and not with the
    // id still stored. It is applied once the channel is in place.
    const u32 level = GroupIdHelper::instance()->getCodeRateByAppIdChannelId(appId(), channelId);
    m_appIdInfo->setChannelId(channelId);
    m_multiCodeRate->setCodeRateLevel(level, 0);
}

void VideoAppManager::onAppBackground(bool toBackground) {
    logMessage(kLogInfo, "%s %u onAppBackground toBackground %s", LogTag::kPhoneDevice, appId(),
               boolText(toBackground));
    m_videoStatics->getVideoRecvStatics().setToBackground(toBackground);
    m_videoStatics->getLinkErrorStatics().onBackground(toBackground);
}

void VideoAppManager::switchToLowLatency(bool on) {
    logMessage(kLogInfo, "%s %u media normal switch to lowlate.", LogTag::kVideoSwitchPara,
               appId());
    m_subscribeManager->switchLowLatencyOfAll(on);
}

void VideoAppManager::refreshConfig() {
    logMessage(kLogInfo, "%s %u refreshConfig", LogTag::kVideoUpload, m_appIdInfo->getOrgAppId());
    // Both sets of data are read from the host settings into containers that start empty, so
    // nothing from an earlier refresh is mixed in here.
    MetaData metaData;
    host::settings().getExtraMetaData(metaData);
    m_metaDataHandler->setMyExtraMetaData(metaData);

    std::map<u32, u32> numbers;
    std::map<u32, std::string> texts;
    host::settings().getExtraBroadcastData(numbers, texts);
    m_metaDataHandler->setMyExtraBrocadcastData(numbers, texts);
}

void VideoAppManager::updateVideoConfig() {
    m_publishManager->updateVideoConfig();
}

// Returns whether a publisher for the stream was found. On false the change of mode or the proxy
// check has already taken place and is not taken back.
bool VideoAppManager::fetchProxyAndStartPublish(const StartPublishVideoRequest& request) {
    if (m_videoConfig->isNonMergeLinkMode2()) {
        logMessage(kLogInfo,
                   "fetchProxyAndStartPublish. %s start publish video and switch to wq mode.",
                   LogTag::kCdnModeSwitch);
        // Stops all publishers and fetches proxies by itself, which is why the proxy check is
        // needed only in the other branch. The requested publisher must be started after this, or
        // the switch would stop it again.
        switchCdnMode(false);
    } else if (!LinkManager::instance()->checkFetchProxyOnVipMode()) {
        LinkManager::instance()->getVideoLinkManager()->getProxyFetcher()->checkProxyEnough(
            host::tickCount());
    }
    if (VideoPublisher* publisher = m_publishManager->getPublisher(request.m_streamId)) {
        publisher->startPublish(request);
        return true;
    }
    logMessage(kLogInfo, "%s fetchProxyAndStartPublish can't find VideoPublisher by streamId %llu",
               LogTag::kVideoUpload, request.m_streamId);
    return false;
}

void VideoAppManager::onNotifyRtmpStream(const NotifyRtmpStreamRequest& request) {
    // The state is stored first, because the notification takes no arguments.
    m_appIdInfo->setRtmpStream(request.m_started, request.m_params);
    m_publishManager->sendNotifyRtmpStream();
}

u32 VideoAppManager::appId() const {
    return m_appIdInfo->getAppId();
}

}  // namespace VXMediaTrans
