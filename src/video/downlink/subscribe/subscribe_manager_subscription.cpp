// Subscribing, unsubscribing and leaving, and the switch between the proxy and the peers.

#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/receive_context.h"
#include "core/config/config_manager.h"
#include "core/state/app_id_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/text/bool_text.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "protocol/messages/video_stream.h"
#include "stats/video/video_statics.h"
#include "video/downlink/downlink_context.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/downlink/sync/av_connector.h"
#include "video/link/video_link.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kSubscribe;

using P2pState = VideoConfigManager::P2pState;

}  // namespace

// Records the app's wish first and then acts on it. The result tells whether a change was made,
// except for sound-only streams, which report true even if unsubscribeAudioStream finds nothing to
// send.
bool SubscribeManager::subscribeStreamByApp(u64 streamId, bool subscribe, bool autoSubscribe) {
    logMessage(kLogInfo, "%s %u subscribeStreamByApp, streamId:%llu %s, autoSubscribe %s", kTag,
               appId(), streamId, boolText(subscribe), boolText(autoSubscribe));
    // Comes before any return, because enterOrLeaveStreamByApp relies on this flag to decide
    // whether it must unsubscribe. The notifier ignores it for a stream that was not announced.
    m_statusNotifier.setSubscribeFlag(streamId, subscribe);
    const bool inBackground = downlink::user().isAppBackground();
    // A sound-only stream is called off by its audio group, without a StreamManager. In the
    // background this shortcut is not taken.
    if (!inBackground && !subscribe && books().isAudioOnly(streamId)) {
        logMessage(kLogInfo,
                   "%s %u subscribeStreamByApp unsubscribe&leave audio only stream:%llu, "
                   "subscribe:%u",
                   kTag, appId(), streamId, subscribe);
        unsubscribeAudioStream(streamId);
        return true;
    }
    StreamManager* stream = getStreamManager(streamId);
    if (stream == nullptr) {
        logMessage(kLogInfo, "%s %u faild to subscribeStreamByApp, streamId:%llu", kTag, appId(),
                   streamId);
        return false;
    }
    if (subscribe) {
        m_appSubscribed = true;
        m_app.getVideoStatics().getFirstVideoStatics().setAppSubscribeStamp(host::tickCount());
    }
    // Kept even when the background branch sends nothing, so the wish outlasts the background.
    stream->setAppSubscribeStatus(subscribe);
    if (inBackground && subscribe) {
        return subscribeInBackground(*stream, autoSubscribe);
    }
    return doSubscribeStream(*stream, subscribe);
}

/// No video is wanted in the background, so a stream that flows unasked has to be called off.
bool SubscribeManager::subscribeInBackground(StreamManager& stream, bool autoSubscribe) {
    logMessage(
        kLogInfo, "%s %u subscribeStreamByApp, streamId:%llu, uid:%llu, in background, %s", kTag,
        appId(), stream.getStreamId(), stream.getSpeakerUid(),
        autoSubscribe ? "autosubscribe do subscribe & unscribe" : "will subscribe in foreground");
    // False here means only that nothing was subscribed now; the caller has stored the wish
    // already.
    if (!autoSubscribe) {
        return false;
    }
    doSubscribeStream(stream, true);
    // The result is that of the unsubscribing, so true means that the stream was called off.
    return doSubscribeStream(stream, false);
}

// Changes the subscription alone. Neither the app's wish nor the notifier's flag is touched,
// unlike in subscribeStreamByApp and clearSubscribeStream.
bool SubscribeManager::subscribeStream(u64 streamId, bool subscribe) {
    if (StreamManager* stream = getStreamManager(streamId)) {
        return doSubscribeStream(*stream, subscribe);
    }
    logMessage(kLogInfo, "%s %u faild to subscribe video, streamId:%llu", kTag, appId(), streamId);
    return false;
}

// The one place that keeps the subscription and the tie between sound and picture in step. If
// setSubscribe refuses, the tie stays as it was.
bool SubscribeManager::doSubscribeStream(StreamManager& stream, bool subscribe) {
    if (!stream.setSubscribe(subscribe)) {
        return false;
    }
    const u64 streamId = stream.getStreamId();
    const AVConnector connector;
    if (subscribe) {
        // One id stands for both the sound and the picture of a stream.
        connector.connectAudioVideo(appId(), streamId, streamId);
    } else {
        connector.disconnectAudioVideo(appId(), streamId, streamId);
    }
    return true;
}

// Withdraws a subscription completely: the notifier's flag, the app's wish and the subscription
// itself. A stream with neither an audio-only entry nor a manager loses just the flag.
void SubscribeManager::clearSubscribeStream(u64 streamId) {
    logMessage(kLogInfo, "%s %u clearSubscribeStream, streamId:%llu %s", kTag, appId(), streamId,
               boolText(false));
    m_statusNotifier.setSubscribeFlag(streamId, false);
    if (books().isAudioOnly(streamId)) {
        logMessage(kLogInfo,
                   "%s %u clearSubscribeStream unsubscribe&leave audio only stream:%llu, "
                   "subscribe:%u",
                   kTag, appId(), streamId, 0U);
        unsubscribeAudioStream(streamId);
    } else if (StreamManager* stream = getStreamManager(streamId)) {
        stream->setAppSubscribeStatus(false);
        doSubscribeStream(*stream, false);
    }
}

// Needs the uid and the group id of the stream, so it must run before those records are deleted.
// It returns silently if the uid is 0 or the group is not an audio one.
void SubscribeManager::unsubscribeAudioStream(u64 streamId) {
    if (m_app.getAppIdInfo().getUidByStreamId(streamId) == 0) {
        return;
    }
    const StreamGroupId groupId = books().getStreamGroupId(streamId, /*video=*/false);
    if (!groupId.isAudio()) {
        return;
    }
    PSubscribeStream3 request;
    request.m_streamGroupIds = {groupId};
    request.m_uid = downlink::user().getUid();
    request.m_maxJitterMinGate = StreamManager::readJitterGate();
    downlink::links().send(request);
    logMessage(kLogInfo, "%s %u unsubscribeAudioStream PSubScribeStream3 streamId:%llu", kTag,
               appId(), streamId);
}

// Takes a stream down in a fixed order: subscription, receivers, managers and peers, then the
// host's notice and the leave messages, and last the records that those steps read. Moving a
// deletion forward would leave a later step without its data.
void SubscribeManager::enterOrLeaveStreamByApp(u64 streamId) {
    logMessage(kLogInfo, "%s SubscribeManager enterOrLeaveStreamByApp streamId %llu", kTag,
               streamId);
    if (m_statusNotifier.isSubscribed(streamId)) {
        logMessage(kLogInfo,
                   "%s %u when call enterOrLeaveStreamByApp %llu is still subscribed, so "
                   "unsubscribe first",
                   kTag, appId(), streamId);
        // This has to come while the manager and the group ids still exist, as the request is
        // built from them.
        clearSubscribeStream(streamId);
    }
    audioRecv::packetHandler().deleteAudioReceiver(streamId);
    deleteStreamAndSignal(streamId);
    p2p::manager().deletePeerNodeManager(streamId);
    p2p::manager().deletePeerStreamManager(streamId);

    // Read before the metadata goes. A sound-only stream is forgotten without a notice, other
    // known kinds are reported to the host, and an unknown kind leaves the notifier as it is.
    const u32 mediaType = books().getStreamMediaType(streamId);
    if (mediaType == StreamMediaType::kAudioOnly) {
        m_statusNotifier.removeStreamId(streamId);
    } else if (mediaType != StreamMediaType::kUnknown) {
        m_statusNotifier.notifyRemoved({streamId});
    }

    // Both this and the proxy parameters below look things up in the books, by group ids and by
    // name, so they precede deleteStreamMetaData.
    leaveStreamGroups(streamId);
    downlink::links().getVideoProxyRequester()->deleteVideoProxyParams(
        /*isAnchor=*/false, books().getStreamName(streamId));
    books().deleteStreamMetaData(streamId);
    VideoLink* link = downlink::links().getFirstVideoLink();
    // Tested after the deletion, so that the stream just left no longer counts. The link is reset
    // only when no stream group remains.
    if (link != nullptr && books().getStreamGroupIdCount() == 0) {
        link->reset();
    }
    // Must follow notifyRemoved, which reads the stream type from here.
    m_app.getAppIdInfo().deleteStreamInfo(streamId);
    m_app.getAppIdInfo().removeStreamId(streamId);
    ConfigManager::instance()->deleteStreamConfigs(streamId);
}

// The leave goes out over UDP and TCP alike. With no groups or no link nothing is sent.
void SubscribeManager::leaveStreamGroups(u64 streamId) const {
    const std::set<StreamGroupId> groupIds = books().getAudienceLeaveStreamGroupIds(streamId);
    VideoLink* link = downlink::links().getFirstVideoLink();
    if (link != nullptr && !groupIds.empty()) {
        link->sendUdpLeave(groupIds);
        link->sendTcpLeave(groupIds);
    }
}

void SubscribeManager::unsubscribeAndDeleteStreams(const std::set<u64>& streamIds) {
    for (const u64 streamId : streamIds) {
        // Unsubscribing needs the manager, so it comes before the deletion. If there is no manager
        // the failure is logged and the loop carries on.
        subscribeStream(streamId, false);
        deleteStreamAndSignal(streamId);
    }
}

// The host is told first, while the stream's records are still there to fill the event.
void SubscribeManager::deleteStreams(const std::set<u64>& streamIds) {
    m_statusNotifier.notifyRemoved(streamIds);
    unsubscribeAndDeleteStreams(streamIds);
    for (const u64 streamId : streamIds) {
        deleteMixAudioVolBy(streamId);
    }
}

/// A proxy knows nothing of the subscriptions from before a login.
void SubscribeManager::resubscribeOldStreams() {
    VideoLink* link = downlink::links().getFirstVideoLink();
    if (link == nullptr) {
        return;
    }
    // This flag makes the call harmless to repeat: it is cleared at the end, and until it is set
    // again later calls stop here.
    if (!link->getReloginStatus()) {
        logMessage(kLogInfo, "SubscribeManager::resubscribeOldStreams(),not isRelogin.");
        return;
    }
    const bool isOtherProxy = link->getProxySwitch();
    // Only in the server state are streams asked for again. In any other state the relogin is
    // merely noted, and the flags are cleared all the same.
    if (m_app.getVideoConfig().getP2pState() == P2pState::kServer) {
        logMessage(kLogInfo, "SubscribeManager::%s(), SUBSCRIBE_BY_SERVER.",
                   isOtherProxy ? "onProxySwitch" : "onProxyReconnect");
        resubscribeAllStreams();
    } else {
        logMessage(kLogInfo, "SubscribeManager::%s",
                   isOtherProxy ? "onProxySwitch(), other." : "onProxyReconnect other...");
    }
    link->setReloginStatus(false);
    link->setProxySwitch(false);
}

void SubscribeManager::resubscribeAllStreams() const {
    for (StreamManager* stream : getStreamManagers()) {
        if (stream->isSubscribed()) {
            // The new proxy has to be asked although the stream counts as subscribed, so the
            // status is dropped first. Going past doSubscribeStream leaves the tie between sound
            // and picture alone.
            stream->setSubscribeStatus(false);
            stream->setSubscribe(true);
        }
        // Cleared for unsubscribed streams too, so that the break in the connection is not judged
        // as packet loss by the rate check.
        stream->getRecvSeqStat().clear();
    }
}

void SubscribeManager::switchToP2PMode() {
    logMessage(kLogInfo, "%s switch to p2p mode", LogTag::kP2pSwitch);
    VideoConfigManager& config = m_app.getVideoConfig();
    if (config.getP2pState() == P2pState::kP2p) {
        return;
    }
    // Set before the setting below is consulted. Even when the streams are not switched,
    // onRecvPacket3 then accepts packets of unsubscribed streams.
    config.setP2pState(P2pState::kP2p);
    if (!config.getProxyConfig().bSupperMobP2PDataFlow()) {
        return;
    }
    for (StreamManager* stream : getStreamManagers()) {
        stream->switchToP2PMode();
    }
}

void SubscribeManager::switchToServerMode() {
    logMessage(kLogInfo, "%s switch to server mode", LogTag::kP2pSwitch);
    VideoConfigManager& config = m_app.getVideoConfig();
    if (config.getP2pState() == P2pState::kServer) {
        return;
    }
    logMessage(kLogInfo, "warning, switchToServerMode, can't enter here. no line4 p2p");
    config.setServerSubscribeCycle(false);
    // The state changes before the streams do, and from then on unsubscribed packets are dropped
    // again.
    config.setP2pState(P2pState::kServer);
    for (StreamManager* stream : getStreamManagers()) {
        stream->switchToProxyMode();
    }
}

}  // namespace VXMediaTrans
