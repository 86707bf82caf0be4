// Serving sub-streams to other viewers: who is admitted, and who has to go.

#include "core/config/media_trans_config.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "stats/report/report_callback_manager.h"

namespace VXMediaTrans {
namespace {

using enum SubscribeResult;

constexpr const char* kTag = LogTag::kP2pPublish;
/// Beyond the first, one more subscription is cut each second for so many too many.
constexpr u32 kExcessPerKick = 5;

bool doesProxyDetectCycles() {
    return p2p::config().getSupportServerCycleDetect();
}

}  // namespace

void PeerStreamManager::onPeerSubscribeStream(const PP2PSubscribeStream3& request,
                                              const LinkBase& link) {
    const u64 uid = request.m_uid;
    const u32 ssid = request.m_subStreamIndex;
    if (!m_manager.isCdnP2PMode()) {
        logMessage(kLogInfo, "%s recv subscribe from %llu, ssid %u, streamId %llu, not p2p mode!",
                   kTag, uid, ssid, request.m_streamId);
        if (PeerNodeManager* peers = nodes()) {
            peers->sendLeaveToSender(link, PeerLeaveReason::kNotSubscribing);
        }
        return;
    }
    if (!admitRequest(request)) {
        return;
    }
    logMessage(kLogInfo, "%s recv old subscribe from %llu, ssid %u, subscri count %d streamId %llu",
               kTag, uid, ssid, static_cast<int>(request.m_ancestors.size()), m_streamId);
    if (const SubscribeResult result = checkPublishable(request); result != kAccepted) {
        logMessage(kLogInfo,
                   "%s recv old subscribe from %llu, streamid %llu, ssid %u.unaccept(%u).", kTag,
                   uid, m_streamId, ssid, static_cast<u32>(result));
        rejectSubscriber(uid, ssid, result);
        return;
    }

    SubStream& subStream = m_subStreams[ssid];
    SeqsByStream heldSeqs = request.m_recvSeqs;
    subStream.m_publisher.verifyNewSubscriberSeqs(heldSeqs);
    if (doesProxyDetectCycles()) {
        askServerAboutSubscriber(request, std::move(heldSeqs));
        return;
    }
    logMessage(kLogInfo, "%s recv old subscribe from %llu, ssid %u streamId %llu.accept", kTag, uid,
               ssid, m_streamId);
    acceptSubscriber(uid, ssid,
                     subStream.m_tree.addSubscriber(uid, request.m_ancestors, std::move(heldSeqs)));
}

/// False for a request that has been answered without looking at the uplink or the tree.
bool PeerStreamManager::admitRequest(const PP2PSubscribeStream3& request) {
    const u64 uid = request.m_uid;
    const u32 ssid = request.m_subStreamIndex;
    if (!p2p::isOnUnmeteredNetwork()) {
        logMessage(kLogInfo,
                   "%s recv subscribe from %llu, ssid %u,current network %u,reject subscribe "
                   "request",
                   kTag, uid, ssid, p2p::user().getNetState());
        answerSubscriber(uid, ssid, kNoUplink);
    } else if (!checkSubscriberRequest(uid, ssid)) {
        logMessage(kLogInfo, "%s recv subscribe from %llu, ssid %u, streamId %llu, invalid!", kTag,
                   uid, ssid, request.m_streamId);
    } else if (request.m_streamId != m_streamId) {
        logMessage(kLogInfo, "%s recv invalid subscribe from %llu, ssid %u, streamId %llu", kTag,
                   uid, ssid, request.m_streamId);
        answerSubscriber(uid, ssid, kInvalidStreamId);
    } else if (request.m_subStreamNum != subStreamNum()) {
        logMessage(kLogInfo,
                   "%s recv invalid subscribe from %llu, ssid %u, streamNum %u myStrNum %u", kTag,
                   uid, ssid, request.m_subStreamNum, subStreamNum());
        answerSubscriber(uid, ssid, kInvalidSubStreamNum);
    } else {
        return true;
    }
    return false;
}

/// Answers the request unless it gives true.
bool PeerStreamManager::checkSubscriberRequest(u64 uid, u32 ssid) {
    if (!m_manager.isCdnP2PMode()) {
        answerSubscriber(uid, ssid, kNotInP2pMode);
    } else if (ssid >= subStreamNum()) {
        logMessage(kLogInfo, "%s !!!bug in func %s %u %u", kTag,
                   "VXMediaTrans::PeerStreamManager::checkSubscriberRequest", ssid, subStreamNum());
        answerSubscriber(uid, ssid, kInvalidSubStream);
    } else if (m_subStreams[ssid].m_tree.isSubscriber(uid)) {
        logMessage(kLogInfo, "%s recv duplicated subscribe, from %llu, ssid %u", kTag, uid, ssid);
        answerSubscriber(uid, ssid, kAccepted);
    } else {
        return true;
    }
    return false;
}

SubscribeResult PeerStreamManager::checkPublishable(const PP2PSubscribeStream3& request) {
    if (m_curUplinkStreamNum == 0) {
        logMessage(kLogInfo, "%s reject subscribe because curUplinkStreamNum is zero", kTag);
        return kNoUplink;
    }
    const PublisherInfo& publisher = m_subStreams[request.m_subStreamIndex].m_publisher;
    const bool dependsOnRequester =
        request.m_uid == publisher.m_uid ||
        (!doesProxyDetectCycles() && request.m_ancestors.contains(publisher.m_uid));
    if (publisher.hasPeerPublisher() && dependsOnRequester) {
        logMessage(kLogInfo, "%s reject subscribe by detecting subscribe cycle", kTag);
        return kCycle;
    }
    const PeerNode* node = findNode(request.m_uid);
    if (node == nullptr) {
        logMessage(kLogInfo, "%s reject subscribe because there is no peer info %llu", kTag,
                   request.m_uid);
        return kUnknownPeer;
    }
    if (getRemainUplink() != 0) {
        logMessage(kLogInfo, "%s accept subscribe, because there is remain uplink band width",
                   kTag);
        return kAccepted;
    }
    return handleSubscribeRequestByBw(request.m_uid, node->m_uplinkBw);
}

/// A viewer that passes more on displaces one that passes less.
SubscribeResult PeerStreamManager::handleSubscribeRequestByBw(u64 uid, u32 uplinkBw) {
    const std::optional<u64> worst = m_subscriberInfo.selectWorstSubscriberByBw(*nodes());
    if (!worst || *worst == uid || findNode(*worst)->m_uplinkBw >= uplinkBw) {
        return kUplinkFull;
    }
    kickSubscriber(*worst);
    return kAccepted;
}

void PeerStreamManager::askServerAboutSubscriber(const PP2PSubscribeStream3& request,
                                                 SeqsByStream heldSeqs) {
    const u64 uid = request.m_uid;
    const u32 ssid = request.m_subStreamIndex;
    SubscriberTree& tree = m_subStreams[ssid].m_tree;
    tree.addSubscribing(uid, std::move(heldSeqs));
    m_subscriberInfo.add(uid, ssid, P2PSubscriberInfo::Status::kSubscribing, host::tickCount());
    logMessage(kLogInfo, "%s add subscribing %llu, ssid %u, size %u", kTag, uid, ssid,
               tree.getSubscriberCount());

    const auto groupId = m_manager.getCdnGroupId(m_streamId);
    if (!groupId) {
        return;
    }
    PCDNP2PSubscribeReq question;
    question.m_cdnGroupId = *groupId;
    question.m_publisherUid = p2p::myUid();
    question.m_subscriberUid = uid;
    question.m_subStreamIndex = request.m_subStreamIndex;
    question.m_subStreamNum = request.m_subStreamNum;
    question.m_requestCounter = std::to_string(request.m_requestCounter);
    question.m_appId = p2p::user().getAppId();
    sendToPeer(kCdnProxyUid, question);
    logMessage(kLogInfo,
               "%s send subscribe request new, appid %u uid %llu ssid %u version %u cdnGroupId "
               "[%s]",
               LogTag::kP2pSubscribe, question.m_appId, uid, ssid, request.m_requestCounter,
               groupId->toString().c_str());
}

void PeerStreamManager::onSubscribeRes(const PSubscribeRes& answer) {
    const u64 uid = answer.m_subscriberUid;
    const u32 ssid = answer.m_subStreamIndex;
    if (!checkSubscriberRequest(uid, ssid)) {
        return;
    }
    logMessage(kLogInfo,
               "%s recv subscribe request new rsp, appid %u uid %llu ssid %u ret %u cdnGroupId "
               "[%s]",
               kTag, answer.m_appId, uid, ssid, answer.m_result,
               answer.m_cdnGroupId.toString().c_str());
    const auto result = static_cast<SubscribeResult>(answer.m_result);
    if (!m_subscriberInfo.isSubscribing(uid, ssid)) {
        logMessage(kLogInfo,
                   m_subscriberInfo.contains(uid)
                       ? "%s failed to handle subscribe request res, subscriber %llu is not "
                         "subscribing, ssid %u"
                       : "%s failed to find subscriber %llu, ssid %u",
                   kTag, uid, ssid);
        answerSubscriber(uid, ssid, kUplinkFull);
    } else if (result != kAccepted) {
        rejectSubscriber(uid, ssid, result);
    } else {
        acceptSubscriber(uid, ssid, m_subStreams[ssid].m_tree.addSubscriberNew(uid));
    }
}

void PeerStreamManager::acceptSubscriber(u64 uid, u32 ssid, bool addedToTree) {
    const SubscriberTree& tree = m_subStreams[ssid].m_tree;
    if (addedToTree) {
        logMessage(kLogInfo, "%s add subscriber %llu, ssid %u, size %u", kTag, uid, ssid,
                   tree.getSubscriberCount());
    } else {
        logMessage(kLogInfo, "%s failed to add subscriber %llu, ssid %u", kTag, uid, ssid);
    }
    m_subscriberInfo.add(uid, ssid, P2PSubscriberInfo::Status::kSubscribed, host::tickCount());
    answerSubscriber(uid, ssid, kAccepted);
    sendVideoToNewPeer(uid, ssid, tree.getHeldSeqs(uid));
    notifyPublisher(ssid);
}

void PeerStreamManager::rejectSubscriber(u64 uid, u32 ssid, SubscribeResult result) {
    if (removeSubscriber(uid, ssid)) {
        notifyPublisher(ssid);
    }
    answerSubscriber(uid, ssid, result);
}

void PeerStreamManager::answerSubscriber(u64 uid, u32 ssid, SubscribeResult result) {
    PP2PSubscribeStreamRes3 answer;
    answer.m_uid = p2p::myUid();
    answer.m_subStreamNum = static_cast<u8>(subStreamNum());
    answer.m_subStreamIndex = static_cast<u8>(ssid);
    answer.m_result = static_cast<u8>(result);
    answer.m_streamId = m_streamId;
    answer.m_bwBar = getBwBar();
    if (ssid < subStreamNum()) {
        answer.m_depth = m_subStreams[ssid].m_depth;
        answer.m_fixedCdn = m_subStreams[ssid].m_fixedToCdn;
    }
    sendToPeer(uid, answer);
    logMessage(kLogInfo, "%s send old subscribe res %llu-%u, ret %u", kTag, uid, ssid,
               answer.m_result);
}

bool PeerStreamManager::removeSubscriber(u64 uid, u32 ssid) {
    const bool wasInTree = m_subStreams[ssid].m_tree.removeSubscriber(uid, host::tickCount());
    const bool wasListed = m_subscriberInfo.remove(uid, ssid);
    if (wasInTree || wasListed) {
        logMessage(kLogInfo, "%s rm subscriber %llu, ssid %u, ret %u", kTag, uid, ssid,
                   wasInTree && wasListed);
    }
    return wasInTree && wasListed;
}

/// Ends a subscription, but still owes the subscriber the slices up to `reachedSeqs`.
void PeerStreamManager::retireSubscriber(u64 uid, u32 ssid, const SeqsByStream& reachedSeqs) {
    SubStream& subStream = m_subStreams[ssid];
    const SeqsByStream heldSeqs = subStream.m_tree.getHeldSeqs(uid);
    if (removeSubscriber(uid, ssid)) {
        subStream.m_preSubscribers.add(uid, heldSeqs, reachedSeqs, host::tickCount());
        notifyPublisher(ssid);
    }
}

void PeerStreamManager::onPeerRemoveSubscribe(const PP2PRemoveSubscribeStream3& request) {
    const u32 ssid = request.m_subStreamIndex;
    logMessage(kLogInfo, "%s recv old rm subscribe from %llu, ssid %u", kTag, request.m_uid, ssid);
    if (ssid >= subStreamNum()) {
        logMessage(kLogInfo, "%s recv old rm subscribe from %llu, ssid %u, max ssid %u.error!",
                   kTag, request.m_uid, ssid, subStreamNum());
        return;
    }
    retireSubscriber(request.m_uid, ssid, request.m_recvSeqs);
}

/// Takes one sub-stream from the subscriber.
void PeerStreamManager::kickSubscriber(u64 uid) {
    if (const std::optional<u32> ssid = m_subscriberInfo.pickSubStreamOf(uid)) {
        retireSubscriber(uid, *ssid, m_subStreams[*ssid].m_publisher.getRecvSeqs());
        answerSubscriber(uid, *ssid, kUplinkFull);
    }
}

void PeerStreamManager::removeWorstSubscriberByUplinkBw() {
    const u32 tolerated = m_curUplinkStreamNum * 11 / 10;
    const u32 served = m_subscriberInfo.getTotalSubStreamNum();
    if (served <= tolerated || nodes() == nullptr) {
        return;
    }
    for (u32 kicks = (served - tolerated) / kExcessPerKick + 1; kicks != 0; --kicks) {
        if (const std::optional<u64> worst = m_subscriberInfo.selectWorstSubscriberByBw(*nodes())) {
            kickSubscriber(*worst);
        }
    }
}

void PeerStreamManager::checkSubscriberTimeouts(u32 now) {
    m_subscriberInfo.checkTimeouts(now);
    const std::vector<u64> idle = m_subscriberInfo.collectIdle(now);
    if (!idle.empty()) {
        logMessage(kLogInfo, "%s check subscriber timeout %u", kTag, static_cast<u32>(idle.size()));
    }
    for (const u64 uid : idle) {
        onSubscriberLeave(uid);
    }
}

void PeerStreamManager::onSubscriberLeave(u64 uid) {
    logMessage(kLogInfo, "%s on subscriber leave, uid %lld", kTag, static_cast<i64>(uid));
    // It may hold a sub-stream from a time when there were more.
    for (u32 ssid = 0; ssid < kMaxSubStreams; ++ssid) {
        if (removeSubscriber(uid, ssid)) {
            notifyPublisher(ssid);
        }
    }
}

/// This viewer and everyone below it.
std::set<u64> PeerStreamManager::getDependants(u32 ssid) const {
    std::set<u64> dependants = m_subStreams[ssid].m_tree.getMembers();
    dependants.insert(p2p::myUid());
    return dependants;
}

void PeerStreamManager::notifyPublisher(u32 ssid) {
    const PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
    if (doesProxyDetectCycles() || !publisher.isPublishing() || publisher.isCdnPublisher()) {
        return;
    }
    PP2PNotifySubscribers notice;
    notice.m_uid = p2p::myUid();
    notice.m_streamId = m_streamId;
    notice.m_subStreamIndex = static_cast<u8>(ssid);
    notice.m_members = getDependants(ssid);
    sendToPeer(publisher.m_uid, notice);
}

void PeerStreamManager::onNotifySubscribers(const PP2PNotifySubscribers& notice) {
    const u32 ssid = notice.m_subStreamIndex;
    if (ssid >= subStreamNum()) {
        logMessage(kLogInfo, "%s onNotifySubscribers %llu, streamIndex %u error!", LogTag::kP2p,
                   notice.m_uid, ssid);
        return;
    }
    SubStream& subStream = m_subStreams[ssid];
    if (!subStream.m_tree.replaceMembers(notice.m_uid, notice.m_members, host::tickCount())) {
        return;
    }
    // In a cycle of any length the notices would go round for ever, and no slice would come.
    const u64 publisherUid = subStream.m_publisher.m_uid;
    if (subStream.m_publisher.hasPeerPublisher() &&
        (subStream.m_tree.isSubscriber(publisherUid) || notice.m_members.contains(publisherUid))) {
        logMessage(kLogInfo, "%s there is subscribe cycle form %llu to %llu", LogTag::kP2p,
                   p2p::myUid(), publisherUid);
        removeSubscriber(notice.m_uid, ssid);
        answerSubscriber(notice.m_uid, ssid, kCycle);
    }
    notifyPublisher(ssid);
}

void PeerStreamManager::dispatchKeepAliveToPeer(u32 ssid) {
    if (ssid >= subStreamNum()) {
        logMessage(kLogError, "%s dispatchKeepAliveToPeer error, invalid streamIndex = %u",
                   LogTag::kP2pCdn, ssid);
        return;
    }
    m_subStreams[ssid].m_publisher.m_lastRecvStamp = host::tickCount();
    PP2PStreamKeepAlive alive;
    alive.m_uid = p2p::myUid();
    alive.m_streamId = m_streamId;
    alive.m_subStreamIndex = ssid;
    for (const u64 uid : m_subStreams[ssid].m_tree.getSubscribers()) {
        sendToPeer(uid, alive);
    }
}

u32 PeerStreamManager::getRemainUplink() const {
    const u32 served = m_subscriberInfo.getTotalSubStreamNum();
    return m_manager.isCdnP2PMode() && served < m_curUplinkStreamNum ? m_curUplinkStreamNum - served
                                                                     : 0;
}

u32 PeerStreamManager::getBwBar() const {
    if (!m_manager.isCdnP2PMode() || nodes() == nullptr) {
        return kClosedBwBar;
    }
    return m_subscriberInfo.getSubscriberMinUplinkBw(m_curUplinkStreamNum, *nodes());
}

void PeerStreamManager::calculateUplinkStreamNum() {
    u32 served = 0;
    for (const SubStream& subStream : m_subStreams) {
        served += subStream.m_tree.getSubscriberCount();
    }
    m_uploadLimiter.addActualUpload(served);
    logMessage(kLogInfo,
               "%s calculateUplinkStreamNum, realUplinkStreamNum %u, maxUplinkStreamNum %u "
               "usedBandWidth %u",
               LogTag::kP2pCdn, served, m_curUplinkStreamNum,
               m_subscriberInfo.getTotalSubStreamNum());
}

void PeerStreamManager::onUplinkLossResult(u64 uid, u32 sent, u32 received) {
    const u32 now = host::tickCount();
    m_uploadLimiter.addPeerFlow(uid, sent, received);
    if (!m_uploadLimiter.isUpdateDue(now)) {
        return;
    }
    const u32 oldLimit = m_curUplinkStreamNum;
    setUplinkStreamNum(m_uploadLimiter.update(oldLimit, m_minUpLinkStreamNumLimit,
                                              m_maxUpLinkStreamNumLimit, now));
    if (m_curUplinkStreamNum != oldLimit && nodes() != nullptr) {
        nodes()->setPeerNodeNumByUplink(m_curUplinkStreamNum);
    }
}

void PeerStreamManager::setUplinkStreamNum(u32 limit) {
    m_curUplinkStreamNum = limit;
    p2p::reports().addReportDimension(m_streamId, DimensionKey::kUplinkCount, limit);
}

}  // namespace VXMediaTrans
