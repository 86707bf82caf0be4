// Choosing a sub-stream's publisher, and subscribing to it.

#include "core/config/media_trans_config.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/media_rates.h"
#include "foundation/random.h"
#include "foundation/text/text_utils.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "p2p/resend/p2p_cdn_downlink_resender.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kP2pSubscribe;

constexpr u8 kPeerRequestType = 1;
constexpr u32 kInstantResponseMs = 10;
/// Without the proxy's terms, one choice in so many tries to compete.
constexpr u32 kCompeteOdds = 8;

/// How many sub-streams one peer may serve before it is passed over, so that no peer's leaving
/// hurts much. Nothing when there are too few peers to be choosy.
std::optional<u32> getShareLimit(u32 nodeCount, u32 scoredCount) {
    constexpr u32 kLowestLimit = 3;
    if (p2p::config().getSupportCompeteSubscribe()) {
        const u32 limit = std::max(p2p::subStreamCount() / 6, kLowestLimit);
        const bool isEnough = (limit - 1) * scoredCount > p2p::subStreamCount();
        return isEnough ? std::optional(limit) : std::nullopt;
    }
    if (scoredCount < 2) {
        return std::nullopt;
    }
    return nodeCount < 3 ? 10 : nodeCount < 6 ? 5 : kLowestLimit;
}

}  // namespace

std::set<u64> PeerStreamManager::buildExcludedSet(u32 ssid) const {
    std::set<u64> excluded = m_subStreams[ssid].m_tree.getAllKnown();
    const std::optional<u32> limit = getShareLimit(getNodeCount(), m_peerSlots.getPeerCount());
    if (!limit) {
        return excluded;
    }
    std::map<u64, u32> shares;
    for (u32 index = 0; index < subStreamNum(); ++index) {
        const PublisherInfo& publisher = m_subStreams[index].m_publisher;
        if (publisher.hasPeerPublisher() && ++shares[publisher.m_uid] > *limit) {
            excluded.insert(publisher.m_uid);
        }
    }
    if (const PublisherInfo& current = m_subStreams[ssid].m_publisher; current.isPublishing()) {
        excluded.erase(current.m_uid);
    }
    return excluded;
}

std::optional<u64> PeerStreamManager::selectForSubStream(u32 ssid, u32 now) {
    const PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
    SelectionRequest request;
    request.m_streamId = m_streamId;
    request.m_ssid = ssid;
    request.m_oldUid = publisher.m_uid;
    request.m_resentCount = publisher.m_rsc;
    request.m_uplinkBw = getUplinkBw();
    request.m_rttLimitMs = getRttLimitMs();
    request.m_codeRate = m_manager.getCodeRate(m_streamId);
    request.m_excluded = buildExcludedSet(ssid);
    request.m_now = now;
    if (const P2PCdnDownlinkResender* resender = m_manager.getDownlinkResender(m_streamId)) {
        request.m_ownSeq = resender->getLastMaxSeq();
    } else {
        logMessage(kLogInfo, "%s error, not find P2PCdnDownlinkResender,streamId %llu",
                   LogTag::kP2pCdn, m_streamId);
    }
    request.m_mayCompete = decideCompeteMode(request);
    return m_peerSlots.getSelector(ssid).selectPublisher(request);
}

bool PeerStreamManager::decideCompeteMode(const SelectionRequest& request) {
    if (!p2p::isOnUnmeteredNetwork()) {
        return false;
    }
    if (p2p::config().getSupportCompeteSubscribe()) {
        return canCompeteServerSubscribe(request);
    }
    return request.m_oldUid == kCdnProxyUid || randomBelow(kCompeteOdds) == 0;
}

void PeerStreamManager::choosePublisher(u32 ssid, u32 now) {
    if (const std::optional<u64> uid = selectForSubStream(ssid, now)) {
        doSubscribeAsSubscriber(*uid, ssid, requestTypeOf(*uid), now);
    }
}

void PeerStreamManager::doSubscribeAsSubscriber(u64 uid, u32 ssid, SubStreamSource type, u32 now) {
    const bool force = type == SubStreamSource::kFixed;
    const bool proxyDecides = isCdnUid(uid) && type == SubStreamSource::kCompete &&
                              p2p::config().getSupportCompeteSubscribe();
    m_subStreams[ssid].m_publisher.addPublishing(uid, ssid, now, force, proxyDecides);
    if (!isCdnUid(uid)) {
        sendSubscribe(ssid);
    } else if (!proxyDecides) {
        addPublisher(uid, ssid, now, 0, type);
    }
    logMessage(kLogInfo, "%s doSubscribeAsSubscriber uid %llu index %u reqType %u bForce %u", kTag,
               uid, ssid, static_cast<u32>(type), force);
}

void PeerStreamManager::sendSubscribe(u32 ssid) {
    SubStream& subStream = m_subStreams[ssid];
    PP2PSubscribeStream3 request;
    request.m_uid = p2p::myUid();
    request.m_subStreamNum = static_cast<u8>(subStreamNum());
    request.m_subStreamIndex = static_cast<u8>(ssid);
    request.m_streamId = m_streamId;
    request.m_newestSeq = m_cdnBaseIndex.getSubStreamSeq(ssid);
    request.m_ancestors = getDependants(ssid);
    request.m_requestType = kPeerRequestType;
    request.m_recvSeqs = subStream.m_publisher.mergeRecvSeqs();
    request.m_requestCounter = ++subStream.m_subscribeSeq;
    sendToPeer(subStream.m_publisher.m_uid, request);
    count(&P2PCdnStatics::addSubscribeSent);

    std::string seqsText;
    for (const auto& [streamId, seq] : request.m_recvSeqs) {
        seqsText += formatText("%llu-%llu ", streamId, seq);
    }
    logMessage(kLogInfo,
               "%s myuid %llu send old subscribe %llu-%u, %s tv %u-%u [%u-%llu]  subscribers:%d.",
               kTag, request.m_uid, subStream.m_publisher.m_uid, ssid, seqsText.c_str(),
               request.m_requestType, request.m_requestCounter, request.m_subStreamNum,
               request.m_newestSeq, static_cast<int>(request.m_ancestors.size()));
}

void PeerStreamManager::sendRemoveSubscribe(u64 uid, u32 ssid) {
    if (isCdnUid(uid)) {
        m_cdnSubStreams.stopSubStream(ssid);
        return;
    }
    PP2PRemoveSubscribeStream3 request;
    request.m_uid = p2p::myUid();
    request.m_subStreamNum = static_cast<u8>(subStreamNum());
    request.m_subStreamIndex = static_cast<u8>(ssid);
    request.m_streamId = m_streamId;
    request.m_recvSeqs = m_subStreams[ssid].m_publisher.getRecvSeqs();
    if (request.m_recvSeqs.size() == 1) {
        request.m_lastSeq = request.m_recvSeqs.begin()->second;
    }
    sendToPeer(uid, request);
}

void PeerStreamManager::onPeerSubscribeStreamRes(const PP2PSubscribeStreamRes3& answer) {
    const u32 ssid = answer.m_subStreamIndex;
    if (ssid >= subStreamNum() || answer.m_subStreamNum != subStreamNum()) {
        logMessage(kLogInfo,
                   "%s recv old subscribe res from %llu, ssid %u, maxSubStream %u:%u error!", kTag,
                   answer.m_uid, ssid, answer.m_subStreamNum, subStreamNum());
        return;
    }
    const u32 now = host::tickCount();
    const auto result = static_cast<SubscribeResult>(answer.m_result);
    if (result == SubscribeResult::kAccepted || result == SubscribeResult::kAcceptedByUplink) {
        const bool depthChanges = answer.m_depth + 1 != m_subStreams[ssid].m_depth;
        if (addPublisher(answer.m_uid, ssid, now, answer.m_depth) && depthChanges) {
            sendSyncDepth(ssid);
        }
    } else {
        onRecvRejectSubscribe(answer.m_uid, ssid, result, answer.m_bwBar, now);
    }
    logMessage(kLogInfo, "%s recv subscribe res from %llu, ssid %u, ret %u %s", kTag, answer.m_uid,
               ssid, answer.m_result, getSubscribeResultText(result));
}

bool PeerStreamManager::addPublisher(u64 answererUid, u32 ssid, u32 now, u32 publisherDepth,
                                     std::optional<SubStreamSource> pullAs) {
    SubStream& subStream = m_subStreams[ssid];
    PublisherInfo& publisher = subStream.m_publisher;
    if (!publisher.confirmPublisher(answererUid, ssid)) {
        return false;
    }
    const u64 uid = publisher.m_uid;
    const u32 subscribeStamp = publisher.m_stateStamp;
    u32 responseMs = 0;
    if (!isCdnUid(uid)) {
        responseMs = now != subscribeStamp ? now - subscribeStamp : kInstantResponseMs;
        if (PeerScore* score = m_peerSlots.findPeer(uid)) {
            score->addRtt(responseMs);
        }
        count(&P2PCdnStatics::addPeerSubscribeSuccess);
        subStream.m_source = SubStreamSource::kPeer;
    } else if (pullAs) {
        startCdnPull(ssid, *pullAs);
    }
    m_peerSlots.setResponseTimeout(uid, ssid, 0, responseMs);

    // The sub-streams' next choices are spread over one interval.
    const u32 staggerMs = randomBelow(subStreamNum()) * getReselectIntervalMs() / subStreamNum();
    publisher.setPublishing(now, now + staggerMs);
    logMessage(kLogInfo,
               "%s addPublisher, ssid %u, uid %llu subscribeStamp %u responseTime %u now %u", kTag,
               ssid, uid, subscribeStamp, responseMs, now);
    m_publisherRefs.addRef(uid);
    m_rmSubscribeLimiter.remove(uid, ssid);
    subStream.m_depth = 1 + (isCdnUid(uid) ? 0 : std::min(publisherDepth, m_maxStreamDepth - 1));
    count(&P2PCdnStatics::addSubscribeSuccess);
    return true;
}

void PeerStreamManager::startCdnPull(u32 ssid, SubStreamSource type) {
    m_cdnSubStreams.pullSubStream(ssid, type);
    if (type == SubStreamSource::kCompete) {
        m_subStreams[ssid].m_publisher.m_compete = false;
        count(&P2PCdnStatics::addCompeteSuccess);
        return;
    }
    if (type == SubStreamSource::kForce) {
        count(&P2PCdnStatics::addForceSubscribe);
    }
    count(&P2PCdnStatics::addSubscribeSent);
}

u32 PeerStreamManager::getReselectIntervalMs() const {
    return getLimitByBitrate(m_manager.getCodeRate(m_streamId));
}

bool PeerStreamManager::removePublisher(u32 ssid) {
    PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
    if (publisher.m_status == Status::kNone) {
        return false;
    }
    if (publisher.isPublishing()) {
        m_publisherRefs.release(publisher.m_uid, ssid);
    } else {
        logMessage(kLogInfo, "%s rm publishing %llu, ssid %u", LogTag::kP2p, publisher.m_uid, ssid);
    }
    publisher.reset();
    return true;
}

void PeerStreamManager::removeAllSubscribes() {
    logMessage(kLogInfo, "%s rm all subscribe, streamIndex 0-%u", kTag, subStreamNum());
    for (u32 ssid = 0; ssid < subStreamNum(); ++ssid) {
        const PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
        logMessage(kLogInfo, "%s rm all subscribe,streamIndex %u-%u publisherInfo status %u", kTag,
                   ssid, subStreamNum(), static_cast<u32>(publisher.m_status));
        const u64 uid = publisher.m_uid;
        if (removePublisher(ssid)) {
            sendRemoveSubscribe(uid, ssid);
        }
    }
}

void PeerStreamManager::updateMaxStreamDepth() {
    const u32 depth = p2p::config().getP2PStreamDepth();
    logMessage(kLogInfo, "%s updateMaxStreamDepth depth %u", LogTag::kP2pCdn, depth);
    if (depth > 1) {
        m_maxStreamDepth = depth;
    }
}

void PeerStreamManager::sendSyncDepth(u32 ssid) {
    if (p2p::config().getSupportCompeteSubscribe()) {
        return;
    }
    PCDNP2PSyncDepth message;
    message.m_uid = p2p::myUid();
    message.m_streamId = m_streamId;
    message.m_subStreamIndex = ssid;
    message.m_depth = m_subStreams[ssid].m_depth;
    for (const auto& subscription : m_subscriberInfo.getSubscriptions()) {
        sendToPeer(subscription.m_uid, message);
        logMessage(kLogInfo, "%s sendSyncDepthToPeer uid %llu streamId %llu Idx %u depth %u",
                   LogTag::kP2pCdn, subscription.m_uid, m_streamId, ssid, message.m_depth);
    }
}

void PeerStreamManager::onPeerSyncStreamDepth(const PCDNP2PSyncDepth& message) {
    if (message.m_streamId != m_streamId) {
        logMessage(kLogInfo, "%s onPeerSyncStreamDepth error strId %llu myStrId %llu",
                   LogTag::kP2pCdn, message.m_streamId, m_streamId);
        return;
    }
    m_peerSlots.updatePublisherDepthBySync(message.m_uid, message.m_subStreamIndex,
                                           message.m_depth);
}

}  // namespace VXMediaTrans
