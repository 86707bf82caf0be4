/*
 * Builds and tears down the single video object and forwards calls to the app root or to a
 * component that the root hands out. What it adds itself is mainly order: statistics leave before
 * a reset, and a restart clears the old state before it takes a new identity and starts. The root
 * and the two stores beside it stay in place through resets and go only in the destructor. Apart
 * from create() and release(), the methods work on an existing object, so create() must come
 * first.
 */
#include "video/video_manager.h"

#include <vxmediatrans/events/signal.h>

#include "core/media_manager.h"
#include "core/state/audience_stream_config.h"
#include "core/state/channel_meta_data_manager.h"
#include "core/state/group_id_helper.h"
#include "core/state/signal_link.h"
#include "core/state/signal_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "stats/video/video_statics.h"
#include "video/link/video_token_manager.h"
#include "video/uplink/publish_manager.h"
#include "video/uplink/video_publisher.h"
#include "video/uplink/video_server_record.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {

void VideoManager::create() {
    if (instance() == nullptr) {
        s_instance = new VideoManager;
    }
}

// Does nothing harmful without an earlier create(), as deleting null has no effect. A later
// create() builds a fresh object.
void VideoManager::release() {
    // The components reach each other through the instance while they stop.
    delete instance();
    s_instance = nullptr;
}

// The group id helper and the two stores exist before the app root is built, and the destructor
// takes them down in the opposite order.
VideoManager::VideoManager() {
    GroupIdHelper::create();
    m_audienceStreamConfig = std::make_unique<AudienceStreamConfig>();
    m_channelMetaDataManager = std::make_unique<ChannelMetaDataManager>();
    const u32 appId = VXUserInfo::instance()->getAppId();
    m_appManager = std::make_unique<VideoAppManager>(appId);
    // Called through the member, because instance() is still null while the constructor runs.
    m_appManager->refreshConfig();
    logMessage(kLogInfo, "Create VideoManager %u", appId);
}

VideoManager::~VideoManager() {
    const u32 appId = VXUserInfo::instance()->getAppId();
    logMessage(kLogInfo, "[flvp2p] %u delete video app manager", appId);
    // Stopping comes before the reset below because unique_ptr::reset() nulls the member before it
    // deletes the root. From then on getMyAppManager() has nothing to return.
    m_appManager->stopVideoManager(false);
    // Left to themselves, the members would be destroyed only after this body, and so after
    // GroupIdHelper::release(). The explicit resets make the helper outlast them.
    m_appManager.reset();
    m_channelMetaDataManager.reset();
    m_audienceStreamConfig.reset();
    GroupIdHelper::release();
    logMessage(kLogInfo, "end of VideoManager destruction %u", appId);
}

// Compares with the user's app id at the time of the call, so a request that still carries an
// earlier id gets null. Callers must check for that.
VideoAppManager* VideoManager::getAppManager(u32 appId) const {
    const u32 myAppId = VXUserInfo::instance()->getAppId();
    if (appId != myAppId) {
        logMessage(kLogInfo, "%s getAppManager Null! appId:%u myAppId:%u", LogTag::kAppIdInfo,
                   appId, myAppId);
        return nullptr;
    }
    return m_appManager.get();
}

void VideoManager::onTimer(u32 tick, u32 now) {
    GroupIdHelper::instance()->showCodeRateTable(tick);
    m_appManager->onTimer(tick, now);
}

void VideoManager::onMediaTaskCycle(u32 now) {
    m_appManager->onMediaTaskCycle(now);
}

// The old state is stopped and cleared under the old identity, and only then does the app get its
// new one, under which it starts.
void VideoManager::restartApp() {
    const u64 subSid = VXUserInfo::instance()->getSubSid();
    reset();
    m_appManager->resetAppId(subSid);
    m_appManager->startVideoManager(false);
}

// The statistics must go out before reset() stops the app and clears its state.
void VideoManager::onLeaveChannel() {
    sendStaticsWhenLeave();
    reset();
}

void VideoManager::sendStaticsWhenLeave() {
    logMessage(kLogInfo, "video manager send statics when leave");
    const u32 now = host::tickCount();
    VideoStatics& statics = m_appManager->getVideoStatics();
    // The stamp has to be set before onLeaveChannel(), which is given no time of its own. Both
    // reports use the same moment of leaving.
    statics.getFirstVideoStatics().setLeaveChannelStamp(now);
    statics.getFirstVideoStatics().onLeaveChannel();
    statics.getVideoQualityStatistics().sendLeaveStatics(now);
}

// Stops the root before clearing the stores beside it. The objects themselves remain, so
// references from the getters stay valid.
void VideoManager::reset() {
    m_appManager->stopAndReset();
    GroupIdHelper::instance()->clear();
    m_audienceStreamConfig->clear();
    m_channelMetaDataManager->clear();
}

void VideoManager::startVideoManager(bool fetchProxies) {
    m_appManager->startVideoManager(fetchProxies);
}

void VideoManager::stopVideoManager(bool stopLinks) {
    m_appManager->stopVideoManager(stopLinks);
}

void VideoManager::prepareReopen() {
    m_appManager->prepareReopen();
}

void VideoManager::setAppId(u32 appId) {
    m_appManager->setAppId(appId);
}

void VideoManager::changeChannelId(u32 channelId) {
    m_appManager->changeChannelId(channelId);
}

void VideoManager::requestApToken() {
    getMyAppManager().getVideoTokenManager().requestApToken();
}

// The stream may have no publisher by now. The server record is told of the login all the same.
void VideoManager::onLoginProxySuccess(u64 streamId, u32 linkId) {
    if (VideoPublisher* publisher = m_appManager->getPublishManager().getPublisher(streamId)) {
        publisher->onLoginProxySuccess(linkId);
    }
    m_appManager->getServerRecord().onLoginProxySuccess();
}

void VideoManager::onAppBackground(bool toBackground) {
    m_appManager->onAppBackground(toBackground);
}

void VideoManager::onNetworkChange() {
    getMyAppManager().getVideoStatics().getLinkErrorStatics().onNetworkChange();
}

// One sample feeds two statistics and stays shifted in both: -60 dBm arrives and is passed on as
// 140.
void VideoManager::onWifiRssi(u32 shiftedRssi) {
    m_appManager->getVideoStatics().getVideoRecvStatics().addWifiRssi(shiftedRssi);
    getMyAppManager().getVideoStatics().getLinkErrorStatics().onWifiRssi(shiftedRssi);
}

// A result for a stream without a peer node manager is dropped.
void VideoManager::onUpnpPortMapResult(u16 localPort, u16 mappedPort, u64 streamId) {
    if (PeerNodeManager* nodes = p2p::manager().getPeerNodeManager(streamId)) {
        nodes->onUpnpPortMapResult(localPort, mappedPort);
    }
}

void VideoManager::sendMediaStaticsViaSig(u32 kind, u32 uri, const std::string& packet) {
    SignalManager* signal = MediaManager::instance()->getSignalManager();
    // The null test must come first, since the signal manager may not exist.
    if (signal != nullptr && signal->getSignalLink().isUsable()) {
        signal->getSignalLink().sendToService("mobVideoStatics", uri, packet);
        logMessage(kLogInfo, "%s sendMediaStaticsViaSig by localSocket, uri %u",
                   LogTag::kStaticsViaSig, uri);
        // Returning here keeps the packet from also going to the host. This path sends only the
        // uri and the packet; the kind travels in the host event alone.
        return;
    }

    AudioPlayStaticsEvent event;
    event.m_kind = kind;
    event.m_uri = uri;
    event.m_packet = packet;
    host::deliver(event);
    logMessage(kLogInfo, "%s sendMediaStaticsViaSig by signalProtocol, uri %u",
               LogTag::kStaticsViaSig, uri);
}

void VideoManager::sendMediaStaticsViaSig(u32 uri, const std::string& packet) {
    sendMediaStaticsViaSig(kVideoStaticsKind, uri, packet);
}

}  // namespace VXMediaTrans
