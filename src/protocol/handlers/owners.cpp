/*
 * Looks up the owners of a message through the singletons, again on every call, so that no handler
 * has to keep a pointer. Most of the functions go through app() or the peer-to-peer manager. Those
 * that return a reference rest on the managers being there; the two peer functions return pointers
 * that the caller has to check.
 */
#include "protocol/handlers/owners.h"

#include "core/link_manager.h"
#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans::owners {

VideoAppManager& app() {
    return VideoManager::instance()->getMyAppManager();
}

AppIdInfo& appIdInfo() {
    return app().getAppIdInfo();
}

VxStreamGroupIdBooks& books() {
    return appIdInfo().getStreamGroupIdBooks();
}

ReportCallbackManager& reports() {
    return *MediaManager::instance()->getReportCallbackManager();
}

PublishManager& publishers() {
    return app().getPublishManager();
}

SubscribeManager& subscriptions() {
    return app().getSubscribeManager();
}

VideoLinkManager& videoLinks() {
    return *LinkManager::instance()->getVideoLinkManager();
}

VideoStatics& videoStatics() {
    return app().getVideoStatics();
}

u64 myUid() {
    return VXUserInfo::instance()->getUid();
}

u64 publishedStreamId(const StreamGroupId& groupId) {
    // The role is part of the lookup, so a key held only as a presenter must not be asked for with
    // watchedStreamId().
    return books().getStreamIdBySgid(groupId, StreamRole::kPresenter);
}

u64 watchedStreamId(const StreamGroupId& groupId) {
    return books().getStreamIdBySgid(groupId, StreamRole::kAudience);
}

PeerNodeManager* peerNodes(u64 streamId) {
    return p2p::manager().getPeerNodeManager(streamId);
}

PeerStreamManager* peerStreams(u64 streamId) {
    return p2p::manager().getPeerStreamManager(streamId);
}

bool isCdnP2PMode() {
    return p2p::manager().isCdnP2PMode();
}

}  // namespace VXMediaTrans::owners
