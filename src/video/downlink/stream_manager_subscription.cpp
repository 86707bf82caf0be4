// Asking the proxy for a stream, and starting play where there is nobody to ask.

#include <vxmediatrans/events/watch.h>
#include <vxmediatrans/requests/stream.h>

#include "core/state/app_id_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/text/bool_text.h"
#include "protocol/messages/video_stream.h"
#include "stats/video/stream_statics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/downlink_context.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/stream_manager.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kSubscribe;

/// Such a stream flows as soon as it is opened; no subscription is sent for it.
bool isPulledStream(u32 streamType) {
    // The kinds listed here skip the proxy request in `doSubscribeOperation` and are treated as
    // answered at once.
    return streamType == StreamKind::kFlv || streamType == StreamKind::kP2P ||
           streamType == StreamKind::kP2PFlac || streamType == StreamKind::kP2PSignal;
}

}  // namespace

bool StreamManager::setSubscribe(bool subscribe) {
    // The play-out holds the subscription state. A repeat must stop here, or it would overwrite
    // the subscribe stamps and send the request or reset the stream a second time.
    if (subscribe == isSubscribed()) {
        logMessage(kLogInfo,
                   "%s orgAppId:%u ignore duplicated subscribe video speakerUid:%llu, "
                   "streamId:%llu Subscribe:%s",
                   kTag, getAppId(), getSpeakerUid(), getStreamId(), boolText(subscribe));
        return false;
    }
    // The stamps are set before `doSubscribeOperation`, because for a stream without a proxy
    // request that call also records the answer, which must not come before its subscription in
    // the statistics.
    if (subscribe) {
        getPlayStatics().setSubscribeStamp(host::tickCount());
        getPlayStatics().setMcsStart(host::callback().getUnixSeconds());
    } else if (m_bRecvSubscribeRes) {
        // Sent only when the subscription had been answered, and before `doSubscribeOperation` can
        // reset the stream.
        m_app.getVideoStatics().getVideoQualityStatistics().sendViewerMcsStatics(host::tickCount());
    }
    getPlayStatics().setAppSubscribed(subscribe);
    setSubscribeStatus(subscribe);
    doSubscribeOperation(subscribe);
    return true;
}

void StreamManager::setSubscribeStatus(bool subscribed) {
    logMessage(kLogInfo,
               "%s orgAppId:%u set subscribe status speakerUid:%llu, streamId:%llu Subcribe:%s",
               kTag, getAppId(), getSpeakerUid(), getStreamId(), boolText(subscribed));
    m_playout.setSubscribed(subscribed);
}

void StreamManager::setAppSubscribeStatus(bool subscribed) {
    // The exchange stores the value and yields the old one in a single step, so each change is
    // logged once even if several threads set it.
    if (m_bAppSubscribe.exchange(subscribed) != subscribed) {
        logMessage(kLogInfo,
                   "%s orgAppId:%u set app subscribe status speakerUid:%llu, streamId:%llu "
                   "Subcribe:%s",
                   kTag, getAppId(), getSpeakerUid(), getStreamId(), boolText(subscribed));
    }
}

void StreamManager::setSubscribeResponseStatus(bool responded) {
    logMessage(kLogInfo,
               "%s orgAppId:%u set subscribe respose status speakerUid:%llu, streamId:%llu "
               "Subcribe:%s",
               kTag, getAppId(), getSpeakerUid(), getStreamId(), boolText(responded));
    m_bRecvSubscribeRes = responded;
}

bool StreamManager::setAutoSubscribe(bool automatic) {
    // This only records the mode. `doWQServerSubscribeOperation` reads it later to decide whether
    // a request is needed, so it has to be set before the subscription to have an effect on it.
    if (m_bAutoSubscribe == automatic) {
        return false;
    }
    m_bAutoSubscribe = automatic;
    logMessage(kLogInfo,
               "%s orgAppId:%u set AutoSubscribe status speakerUid:%llu, streamId:%llu "
               "AutoSubscribe:%s",
               kTag, getAppId(), getSpeakerUid(), getStreamId(), boolText(automatic));
    return true;
}

void StreamManager::doSubscribeOperation(bool subscribe) {
    const u32 streamType = m_playout.getStreamType();
    logMessage(kLogInfo, "doSubscribeOperation StreamID:%llu streamType:%u.\n", getStreamId(),
               streamType);
    // There are three routes. A pulled stream starts by itself, with no request. In the `kServer`
    // state the proxy is asked, and its answer comes later through `onSubscribeResponse`. In any
    // other state a subscription counts as answered at once, and an unsubscription does nothing
    // more here.
    if (isPulledStream(streamType)) {
        if (subscribe) {
            // Play begins first, so that the subscribe stamps are in place when the answer is
            // recorded.
            beginPlay();
            startWithoutAnswer();
        } else {
            resetVideoPlayInfo(/*restart=*/true);
        }
    } else if (m_app.getVideoConfig().getP2pState() == VideoConfigManager::P2pState::kServer) {
        doWQServerSubscribeOperation(subscribe);
    } else if (subscribe) {
        startWithoutAnswer();
        m_playout.getStatics().getPlayTracer().reset();
    }
}

void StreamManager::doWQServerSubscribeOperation(bool subscribe) {
    logMessage(kLogInfo,
               "Subscribe-Test doWQServerSubscribeOperation streamId:%llu bSubscribe:%d, "
               "m_bAutoSubscribe:%d",
               getStreamId(), subscribe, m_bAutoSubscribe);
    // The request is left out in one case only: subscribing while the proxy sends the stream
    // unasked. Unsubscribing is always sent, since the proxy would otherwise go on sending. The
    // request goes out before play starts or resets, so it is built from the fast-access state as
    // it was until then.
    if (!subscribe || !m_bAutoSubscribe) {
        sendSubscribeStreamNewBroad(subscribe);
    }
    if (subscribe) {
        beginPlay();
    } else {
        resetVideoPlayInfo(/*restart=*/true);
    }
}

// Builds one message for both directions; `m_subscribe` tells them apart. It names all group ids
// booked for the stream, not just the one in the stream's identity.
void StreamManager::sendSubscribeStreamNewBroad(bool subscribe) {
    logMessage(kLogInfo,
               "Subscribe-Test sendSubscribeStreamNewBroad, streamId:%llu isNewBroadcastGroup:%d, "
               "bSubscribe:%d",
               getStreamId(), m_app.getVideoConfig().isNewBroadcastGroup(), subscribe);
    PSubscribeStream3 request;
    request.m_streamGroupIds =
        m_app.getAppIdInfo().getStreamGroupIdBooks().getStreamGroupIds(getStreamId());
    request.m_uid = downlink::user().getUid();
    request.m_subscribe = subscribe;
    request.m_maxJitterMinGate = getMaxJitterMinGate();

    FastAccessHandler& fastAccess = m_receiver->getFastAccessHandler();
    const bool wantsBacklog = fastAccess.isIdle();
    // The backlog is requested only while no fast access is under way. The handler gets the same
    // gate as the request, and gets it before sending, so it is ready when the answer arrives. The
    // state is read once, so the log below tells what was really sent.
    if (wantsBacklog) {
        request.m_flags = PSubscribeStream3::kFastAccess;
        fastAccess.setFastAccessInterval(getMaxJitterMinGate());
    }
    downlink::links().send(request);

    logMessage(kLogInfo,
               "%s appid: %u, PSubscribeStream3 %s (fastAcc:%d) video %llu %u %u, streamGroupId "
               "size: %u",
               kTag, getAppId(), subscribe ? "subscribe" : "remove ", wantsBacklog, getSpeakerUid(),
               request.m_flags, request.m_maxJitterMinGate,
               static_cast<u32>(request.m_streamGroupIds.size()));
    for (const StreamGroupId& groupId : request.m_streamGroupIds) {
        logMessage(kLogInfo, "%s appid: %u, PSubscribeStream3 streamGroupId: %s", kTag, getAppId(),
                   groupId.toString().c_str());
    }
}

void StreamManager::beginPlay() {
    // One reading serves both stamps, so they cannot differ by the time spent between the calls.
    const u32 now = host::tickCount();
    getPlayStatics().setSubscribeStamp2(now);
    getPlayStatics().setFirstSubscribeStamp(now);
    startPlay();
}

void StreamManager::startWithoutAnswer() {
    // Takes the same path as a proxy's answer, with both ends unknown because there is no backlog.
    // The response flag and the stamps are thus set as for any other stream. If an answer is
    // already noted this call does nothing, but the decoder notice still goes out.
    onSubscribeResponse(kUnknownSeq, kUnknownSeq);
    notifyDecoderReady();
}

void StreamManager::notifyDecoderReady() {
    IHostVideoDecoder& decoder = m_playout.getDecoderHandle();
    // The event carries the decoder's id, so it is not sent for a decoder that is not open.
    if (!decoder.isOpen()) {
        logMessage(kLogInfo, "%s appid:%u speakerUid:%llu decoder not open, stop notify",
                   LogTag::kVideoDecode, getAppId(), getSpeakerUid());
        return;
    }
    DecoderReadyEvent event;
    event.m_groupId = m_app.getAppIdInfo().getGroupId();
    event.m_streamId = getStreamId();
    event.m_decoderId = decoder.getDecoderId();
    host::deliver(event);
}

void StreamManager::onSubscribeResponse(u32 firstSeq, u32 lastSeq) {
    // The first answer wins. Later ones are dropped until the flag is cleared, as
    // `switchToProxyMode` does; a second answer would otherwise move the stamps and enter fast
    // access again.
    if (m_bRecvSubscribeRes) {
        return;
    }
    setSubscribeResponseStatus(true);
    const u32 now = host::tickCount();
    getPlayStatics().onSubscribeRes(now, firstSeq, lastSeq);
    getPlayStatics().setLastSubscribeResStamp(now);
    m_app.getVideoStatics().getFirstVideoStatics().setSubscribeResStamp(now);
    // FLV frames do not come as proxy packets, so there is no backlog range for the receiver to
    // fetch. The stamps above are still taken.
    if (m_playout.getStreamType() != StreamKind::kFlv) {
        m_receiver->enterFastAccess(firstSeq, lastSeq);
    }
}

void StreamManager::onNotifyStreamFastAccessInfo(u32 mode, u32 firstSeq, u32 lastSeq) {
    const bool isAutoSubscribe = host::settings().isAutoSubscribe();
    logMessage(kLogInfo,
               "%s %u onNotifyStreamFastAccessInfo mode %u firstSeq %u lastSeq %u isAutoSubscribe "
               "%s now %u",
               kTag, getAppId(), mode, firstSeq, lastSeq, boolText(isAutoSubscribe),
               host::tickCount());
    // With this host setting the notice takes the place of the subscribe answer, and whichever of
    // the two comes first counts. Without it the notice is only logged. The setting is the host's
    // own and not the stream's `m_bAutoSubscribe`.
    if (isAutoSubscribe) {
        onSubscribeResponse(firstSeq, lastSeq);
    }
}

void StreamManager::switchToP2PMode() {
    logMessage(kLogInfo, "Subscribe-Test switchToP2PMode, m_bSubscribe:%d", isSubscribed());
    if (isSubscribed()) {
        // Marking the answer as received makes `onSubscribeResponse` ignore a proxy answer that is
        // still on its way. The proxy is then told to stop, while the play-out stays subscribed
        // and is not reset, so the stream can go on from the other source.
        setSubscribeResponseStatus(true);
        sendSubscribeStreamNewBroad(false);
    } else {
        beginPlay();
    }
}

void StreamManager::switchToProxyMode() {
    logMessage(kLogInfo, "Subscribe-Test switchToProxyMode, m_bSubscribe:%d", isSubscribed());
    if (isSubscribed()) {
        // The flag must be cleared before the request goes out. If it were still set,
        // `onSubscribeResponse` would drop the proxy's answer, and the backlog range would never
        // reach the receiver.
        setSubscribeResponseStatus(false);
        sendSubscribeStreamNewBroad(true);
    } else {
        // Without a subscription there is nothing to ask for, so the play that `switchToP2PMode`
        // may have begun is reset instead.
        resetVideoPlayInfo(/*restart=*/true);
    }
}

}  // namespace VXMediaTrans
