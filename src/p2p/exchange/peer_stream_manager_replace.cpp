// Replacing a sub-stream's publisher: one that refuses, falls silent or leaves, or for a better
// one.

#include "core/config/media_trans_config.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/sequence.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/nodes/peer_node.h"
#include "p2p/p2p_context.h"

namespace VXMediaTrans {
namespace {

using enum SubscribeResult;

constexpr const char* kTag = LogTag::kP2pSubscribe;

/// A third of the time that a peer has to answer.
constexpr u32 kRetryIntervalMs = 1667;
constexpr u32 kPeerSilenceMs = 10000;
/// After so many slices for each sub-stream, one without any has stalled.
constexpr u32 kSlicesToProveStall = 5;
/// A sub-stream on the CDN is compared with the peers in one of so many checks.
constexpr u32 kCdnReselectOdds = 10;
constexpr u32 kCdnReselectOddsWhenCompeting = 5;

bool isOneOf(SubscribeResult result, std::initializer_list<SubscribeResult> results) {
    return std::find(results.begin(), results.end(), result) != results.end();
}

}  // namespace

void PeerStreamManager::onRecvRejectSubscribe(u64 answererUid, u32 ssid, SubscribeResult result,
                                              u32 bwBar, u32 now) {
    const PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
    const u64 uid = publisher.normalizeUid(answererUid);
    if (uid != publisher.m_uid || !removePublisher(ssid)) {
        return;
    }
    if (result == kUplinkFull) {
        m_peerSlots.setBwBar(uid,
                             p2p::config().getSupportSubscribeColling() ? bwBar : kClosedBwBar);
    } else if (isOneOf(result,
                       {kNoUplink, kUnknownPeer, kKickedOff, kNotInP2pMode, kInvalidSubStream,
                        kInvalidStreamId, kRefused, kInvalidSubStreamNum})) {
        m_peerSlots.setBwBar(uid, kClosedBwBar);
    }
    if (!isCdnUid(uid)) {
        penaliseRejection(uid, ssid, result, now);
    }
    choosePublisher(ssid, now);
    count(&P2PCdnStatics::addSubscribeFail);
}

void PeerStreamManager::penaliseRejection(u64 uid, u32 ssid, SubscribeResult result, u32 now) {
    if (isOneOf(result, {kCycle, kUnknownPeer, kInvalidSubStream, kInvalidStreamId,
                         kInvalidSubStreamNum}) ||
        (result == kUplinkFull && !p2p::config().getSupportSubscribeColling())) {
        logMessage(kLogInfo, "%s onRecvRejectSubscribe uid:%llu, index:%u, stamp:%u.", LogTag::kP2p,
                   uid, ssid, now);
        m_peerSlots.setResponseTimeout(uid, ssid, now, PeerSlotTable::kFailedResponseTimeMs);
    } else if (isOneOf(result, {kPublisherLeaves, kDifferentProxy})) {
        onDifferentProxy(uid);
    }
    count(&P2PCdnStatics::addRejectSubscribe);
}

void PeerStreamManager::checkSubscribingTimeout(u32 ssid, u32 now) {
    const PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
    if (seqNewer(publisher.m_stateStamp, now)) {
        return;
    }
    if (publisher.isSubscribingTimeout(now)) {
        logMessage(kLogInfo, "%s subscribing timeout, uid %llu, ssid %u, subscribeT %u, now %u",
                   kTag, publisher.m_uid, ssid, publisher.m_stateStamp, now);
        onPublisherTimeout(ssid, now);
    } else if (publisher.isCdnPublisher()) {
        logMessage(kLogInfo,
                   "%s subscribing timeout from CDN, uid %llu, ssid %u, subscribeT %u, now %u",
                   kTag, publisher.m_uid, ssid, publisher.m_stateStamp, now);
    } else {
        retrySubscribe(ssid, now);
    }
}

void PeerStreamManager::retrySubscribe(u32 ssid, u32 now) {
    PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
    if (now - publisher.m_retryStamp < kRetryIntervalMs ||
        now - publisher.m_lastRecvStamp < kRetryIntervalMs) {
        return;
    }
    logMessage(kLogInfo, "%s retry subscribe, ssid %u status:%d, uid %llu.", kTag, ssid,
               static_cast<int>(publisher.m_status), publisher.m_uid);
    publisher.m_retryStamp = now;
    sendSubscribe(ssid);
}

bool PeerStreamManager::isStreamFlowingSince(u32 stamp, u32 now) const {
    return m_recvCounter.sumRecent((now - stamp) / 1000) >= kSlicesToProveStall * subStreamNum();
}

void PeerStreamManager::checkPublisherPublishingTimeout(u32 ssid, u32 now) {
    const PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
    const bool isPeer = !publisher.isCdnPublisher();
    const PeerNode* node = findNode(publisher.m_uid);
    if (isPeer && node == nullptr) {
        logBug(kTag, __func__, publisher.m_uid);
        return;
    }
    const auto loggedUid = static_cast<i64>(publisher.m_uid);
    const bool isStalled = isStreamFlowingSince(publisher.m_lastRecvStamp, now);
    if (isPeer && now - node->m_lastRecv >= kPeerSilenceMs) {
        logMessage(kLogInfo, "%s subscribed timeout 1, uid %lld, ssid %u, recvT %u, now %u", kTag,
                   loggedUid, ssid, node->m_lastRecv, now);
    } else if (isStalled && publisher.isPublishingTimeout(now)) {
        logMessage(kLogInfo, "%s subscribed timeout 2, uid %lld, ssid %u, recvT %u, now %u.", kTag,
                   loggedUid, ssid, publisher.m_lastRecvStamp, now);
    } else {
        if (isStalled && isPeer) {
            retrySubscribe(ssid, now);
        }
        return;
    }
    logMessage(kLogInfo, "%s onSubscribedTimeout, index:%u.", kTag, ssid);
    onPublisherTimeout(ssid, now);
}

void PeerStreamManager::onPublisherTimeout(u32 ssid, u32 now) {
    PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
    const u64 uid = publisher.m_uid;
    removePublisher(ssid);
    logMessage(kLogInfo, "%s onPublisherTimeout.uid:%llu-%u, now:%u.", kTag, uid, ssid, now);
    publisher.saveRecvSeqs(uid, Status::kNone);
    sendRemoveSubscribe(uid, ssid);
    if (isCdnUid(uid)) {
        count(&P2PCdnStatics::addCompeteTimeout);
    } else {
        m_peerSlots.setBwBar(uid, kClosedBwBar);
        m_peerSlots.setResponseTimeoutAll(uid, now);
        count(&P2PCdnStatics::addPublisherTimeout);
    }
    choosePublisher(ssid, now);
    count(&P2PCdnStatics::addSubscribeTimeout);
}

void PeerStreamManager::onPublisherLeave(u64 uid) {
    logMessage(kLogInfo, "%s on publisher leave, uid %llu", kTag, uid);
    m_peerSlots.removePeer(uid);
    replacePublisherEverywhere(uid, host::tickCount());
    m_publisherRefs.erase(uid);
}

void PeerStreamManager::replacePublisherEverywhere(u64 uid, u32 now) {
    for (u32 ssid = 0; ssid < subStreamNum(); ++ssid) {
        if (m_subStreams[ssid].m_publisher.m_uid == uid && removePublisher(ssid)) {
            choosePublisher(ssid, now);
        }
    }
}

bool PeerStreamManager::isReselectDue(u32 ssid, u32 now) const {
    const PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
    return !publisher.m_force && publisher.isReselectDue(getReselectIntervalMs(), now);
}

void PeerStreamManager::resubscribeCdnStream(u32 ssid, u32 now) {
    const u64 currentUid = m_subStreams[ssid].m_publisher.m_uid;
    const bool competing = p2p::config().getSupportCompeteSubscribe();
    const bool skipsTurn =
        competing ? currentUid == kCdnUid && randomBelow(kCdnReselectOddsWhenCompeting) != 0
                  : isCdnUid(currentUid) && randomBelow(kCdnReselectOdds) != 0;
    const std::optional<u64> bestUid = skipsTurn ? std::nullopt : selectForSubStream(ssid, now);
    if (!bestUid) {
        return;
    }
    if (shouldSwitchTo(ssid, *bestUid)) {
        onSwitchPublisher(ssid, *bestUid, now);
    } else {
        onKeepPublisher(ssid, *bestUid, now);
    }
    if (competing) {
        logMessage(kLogInfo, "%s resubscribeCdnStream index %u publisherUid %llu bestUid %llu",
                   kTag, ssid, currentUid, *bestUid);
    } else {
        logMessage(kLogInfo, "%s subscribeRemainStream,resubscribeCdnStream %d after.", kTag,
                   static_cast<int>(ssid));
    }
}

bool PeerStreamManager::shouldSwitchTo(u32 ssid, u64 uid) {
    const u64 currentUid = m_subStreams[ssid].m_publisher.m_uid;
    if (uid == currentUid) {
        return false;
    }
    if (isCdnUid(currentUid) && !p2p::config().getSupportCompeteSubscribe()) {
        // Peers count on us to bring our share of the sub-streams in from the CDN.
        const auto ownShare = std::count_if(
            m_subStreams.begin(), m_subStreams.begin() + subStreamNum(),
            [](const SubStream& each) { return each.m_publisher.m_uid == kCdnProxyUid; });
        if (isCdnUid(uid) || ownShare <= m_fixedCdnStreamNum) {
            return false;
        }
    }
    return m_peerSlots.getSelector(ssid).shouldSwitch(uid, currentUid);
}

void PeerStreamManager::onKeepPublisher(u32 ssid, u64 bestUid, u32 now) {
    PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
    logMessage(kLogInfo, "%s keep publisher, ssid %u, uid %llu-%llu, t %u-%u", kTag, ssid,
               publisher.m_uid, bestUid, publisher.m_stateStamp, now);
    const PeerNode* node = findNode(publisher.m_uid);
    if (node == nullptr && !publisher.isCdnPublisher()) {
        logBug(kTag, __func__, publisher.m_uid);
    } else if (PublisherCandidate* candidate = m_peerSlots.findCandidate(ssid, publisher.m_uid)) {
        candidate->updateResponseTime(node != nullptr ? node->m_rttMs : 0);
    }
    publisher.m_stateStamp = now;
    publisher.m_rsc = 0;
}

void PeerStreamManager::onSwitchPublisher(u32 ssid, u64 uid, u32 now) {
    const PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
    logMessage(kLogInfo, "%s switch publisher, old %llu, new %llu, ssid %u, now %u", kTag,
               publisher.m_uid, uid, ssid, now);
    if (!p2p::config().getDelaySwitchPublisher()) {
        switchPublisher(ssid, uid, now);
    } else if (publisher.isCdnPublisher() != isCdnUid(uid)) {
        // Collected for a second, since each change of the CDN's sub-streams costs a connection.
        m_pendingSwitches[ssid] = uid;
        logMessage(kLogInfo,
                   "%s onSwitchPublisher, index %u old %llu new %llu oldStatus %u type %u %u", kTag,
                   ssid, publisher.m_uid, uid, static_cast<u32>(publisher.m_status),
                   static_cast<u32>(requestTypeOf(uid)), now);
    }
}

void PeerStreamManager::switchPublisher(u32 ssid, u64 uid, u32 now) {
    PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
    const u64 oldUid = publisher.m_uid;
    const Status oldStatus = publisher.m_status;
    if (removePublisher(ssid)) {
        publisher.saveRecvSeqs(oldUid, oldStatus);
        sendRemoveSubscribe(oldUid, ssid);
    }
    doSubscribeAsSubscriber(uid, ssid, requestTypeOf(uid), now);
}

bool PeerStreamManager::delaySwitchPublishers(u32 now) {
    const std::map<u32, u64> switches = std::exchange(m_pendingSwitches, {});
    for (const auto& [ssid, uid] : switches) {
        const PublisherInfo& publisher = m_subStreams[ssid].m_publisher;
        logMessage(kLogInfo,
                   "%s delaySwitchPublishers, index %u old %llu new %llu oldStatus %u type %u now "
                   "%u",
                   kTag, ssid, publisher.m_uid, uid, static_cast<u32>(publisher.m_status),
                   static_cast<u32>(requestTypeOf(uid)), now);
        switchPublisher(ssid, uid, now);
    }
    return !switches.empty();
}

}  // namespace VXMediaTrans
