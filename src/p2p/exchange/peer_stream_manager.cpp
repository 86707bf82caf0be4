#include "p2p/exchange/peer_stream_manager.h"

#include <vxmediatrans/requests/stream.h>

#include "core/config/media_trans_config.h"
#include "core/config/vx_dynamic_configs.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "stats/report/report_callback_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kP2p;

constexpr u32 kTickMs = 100;
constexpr u32 kSecondsPerReview = 10;
/// The tick chooses again this much later than an arriving slice would.
constexpr u32 kTickReselectLagMs = 1000;
constexpr u32 kMinSubStreams = 2;
constexpr u32 kRttAllowanceMs = 600;
constexpr u32 kMaxRttSampleMs = 4000;
constexpr u32 kUnknownReportedDelay = 0xFFFF;

}  // namespace

PeerStreamManager::PeerStreamManager(VideoAppManager& app, P2PManager& manager, u64 streamId,
                                     u32 streamType)
    : m_app(app),
      m_manager(manager),
      m_streamId(streamId),
      m_streamType(streamType),
      m_publisherRefs(streamId),
      m_cdnSubStreams(manager, streamId),
      m_uploadLimiter(host::tickCount()),
      m_timer([this] { onTimer(); }) {
    if (streamType == StreamKind::kP2PSignal) {
        m_minUpLinkStreamNumLimit = VxDynamicConfigsWrapper::getSignalStreamMinUpLink();
        m_maxUpLinkStreamNumLimit = VxDynamicConfigsWrapper::getSignalStreamMaxUpLink();
    }
    setUplinkStreamNum(m_curUplinkStreamNum);
    p2p::reports().addReportDimension(streamId, DimensionKey::kUplinkLimit,
                                      m_maxUpLinkStreamNumLimit);
    logMessage(kLogInfo,
               "PeerStreamManager create success, m_minUpLinkStreamNumLimit = %u, "
               "m_maxUpLinkStreamNumLimit = %u",
               m_minUpLinkStreamNumLimit, m_maxUpLinkStreamNumLimit);
}

PeerStreamManager::~PeerStreamManager() {
    m_timer.stop();
    logMessage(kLogInfo, "%s peer stream manager reset", kTag);
}

void PeerStreamManager::startTimer() {
    m_timer.start(kTickMs);
}

void PeerStreamManager::start() {
    m_started = true;
    m_startStamp = host::tickCount();
}

void PeerStreamManager::leavePeers() {
    m_started = false;
    removeAllSubscribes();
    for (const auto [uid, ssid] : m_subscriberInfo.getSubscriptions()) {
        removeSubscriber(uid, ssid);
        answerSubscriber(uid, ssid, SubscribeResult::kPublisherLeaves);
    }
}

void PeerStreamManager::resetStatus(bool full) {
    logMessage(kLogInfo, "%s peer stream manager reset status", kTag);
    const bool keepsSubscriptions = !full && m_manager.isCdnP2PMode();
    logMessage(kLogInfo, "%s reset subscribe relation ship %s", kTag,
               keepsSubscriptions ? "new" : "old");
    for (SubStream& subStream : m_subStreams) {
        subStream.m_tree.clearSubscriberSeqs();
        subStream.m_preSubscribers = {};
        subStream.m_publisher.clearSeqs();
        subStream.m_resentCount = 0;
        if (!keepsSubscriptions) {
            subStream.m_tree = {};
            subStream.m_publisher.reset();
        }
    }
    if (!keepsSubscriptions) {
        m_subscriberInfo.clear();
        m_publisherRefs.clear();
    }
    count(&P2PCdnStatics::changeSpeaker);
}

void PeerStreamManager::updateSubStreamNum(u32 count) {
    logMessage(kLogInfo, "%s updateSubStreamNum from %u %u", kTag, subStreamNum(), count);
    if (count == subStreamNum() || count < kMinSubStreams || count > kMaxSubStreams) {
        return;
    }
    if (m_started) {
        removeAllSubscribes();
    }
    if (m_streamType == StreamKind::kP2PSignal) {
        m_minUpLinkStreamNumLimit = m_minUpLinkStreamNumLimit * count / subStreamNum();
    }
    p2p::user().setSubStreamNum(count);
    logMessage(kLogInfo, "%s set subStreamNum %u m_minUpLinkStreamNumLimit %u", kTag, count,
               m_minUpLinkStreamNumLimit);
    m_peerSlots.rebuildSelectors();
}

void PeerStreamManager::resetAllSubscribes() {
    m_peerSlots.onPeerAdd(kCdnProxyUid);
    m_peerSlots.onPeerAdd(kCdnUid);
}

u32 PeerStreamManager::subStreamNum() {
    return p2p::subStreamCount();
}

PeerNodeManager* PeerStreamManager::nodes() const {
    return m_manager.getPeerNodeManager(m_streamId);
}

const PeerNode* PeerStreamManager::findNode(u64 uid) const {
    const PeerNodeManager* peers = nodes();
    return peers != nullptr ? peers->getNode(uid) : nullptr;
}

P2PCdnStatics* PeerStreamManager::statics() const {
    return m_manager.getP2PCdnStatics(m_streamId);
}

u32 PeerStreamManager::getUplinkBw() const {
    const PeerNodeManager* peers = nodes();
    return peers != nullptr ? peers->getUplinkBw() : 0;
}

u32 PeerStreamManager::getNodeCount() const {
    const PeerNodeManager* peers = nodes();
    return peers != nullptr ? peers->getPeerCount() : 0;
}

u32 PeerStreamManager::getRttLimitMs() const {
    return m_manager.getAverageHttpResponseTime(m_streamId) + kRttAllowanceMs;
}

void PeerStreamManager::sendToPeer(u64 uid, u32 uri, const Marshallable& message) {
    if (PeerNodeManager* peers = nodes()) {
        peers->sendMsgToUid(uid == kCdnUid ? kCdnProxyUid : uid, uri, message);
    }
}

void PeerStreamManager::logBug(const char* tag, const char* operation, u64 uid) {
    logMessage(kLogInfo, "%s !!!bug in func VXMediaTrans::PeerStreamManager::%s %llu", tag,
               operation, uid);
}

void PeerStreamManager::onTimer() {
    if (!m_started) {
        return;
    }
    const u32 now = host::tickCount();
    if (m_manager.isCdnP2PMode()) {
        for (u32 ssid = 0; ssid < subStreamNum(); ++ssid) {
            const Status status = m_subStreams[ssid].m_publisher.m_status;
            if (status == Status::kSubscribing) {
                checkSubscribingTimeout(ssid, now);
            } else if (status == Status::kPublishing) {
                checkPublisherPublishingTimeout(ssid, now);
            }
        }
        smoothPlayStep(now);
        for (u32 ssid = 0; ssid < subStreamNum(); ++ssid) {
            if (isReselectDue(ssid, now - kTickReselectLagMs)) {
                resubscribeCdnStream(ssid, now);
            }
        }
    }
    checkSubscriberTimeouts(now);
}

void PeerStreamManager::onSecondTick(u32 tick, u32 now) {
    if (!m_started) {
        return;
    }
    const bool isReview = tick % kSecondsPerReview == 0;
    if (isReview && nodes() != nullptr) {
        dumpDebugInfo(now);
    }
    for (u32 ssid = 0; ssid < subStreamNum(); ++ssid) {
        m_subStreams[ssid].m_tree.expire(now);
        m_subStreams[ssid].m_preSubscribers.purge(ssid, now);
    }
    calculateUplinkStreamNum();
    m_recvCounter.roll();
    if (isReview) {
        kickAwayPeers(now);
    }
    removeWorstSubscriberByUplinkBw();
    m_peerSlots.checkFailedTimeouts(now);
    sendTreeDumpIfDue(now);
    m_rmSubscribeLimiter.purge(now);
    sendCompeteSubscribeReq2Srv();
    refreshCdnSubStreams(now);
}

void PeerStreamManager::refreshCdnSubStreams(u32 now) {
    const MediaTransConfig& config = p2p::config();
    const bool isDue =
        config.getDelaySwitchPublisher()
            ? delaySwitchPublishers(now)
            : std::all_of(m_subStreams.begin(), m_subStreams.begin() + subStreamNum(),
                          [](const SubStream& each) { return each.m_publisher.isPublishing(); });
    if (isDue) {
        m_cdnSubStreams.refresh(config.getSupportNoFixedCdnStream()
                                    ? m_cdnBaseIndex.getCdnBaseIndexNew()
                                    : m_cdnBaseIndex.getCdnBaseIndex());
    }
}

void PeerStreamManager::kickAwayPeers(u32 now) {
    const u32 threshold = p2p::config().getPeerKickThreshold();
    for (const u64 uid : m_peerSlots.kickAwayPeers(threshold, getRttLimitMs(), m_publisherRefs)) {
        if (findNode(uid) == nullptr) {
            logBug(kTag, "kickAwayPeer", uid);
            continue;
        }
        onPeerLeave(uid, PeerGoneReason::kKicked);
        nodes()->kickPeer(uid, now);
    }
}

void PeerStreamManager::onDifferentProxy(u64 uid) {
    if (findNode(uid) == nullptr) {
        logBug(kTag, __func__, uid);
        return;
    }
    onPeerLeave(uid, PeerGoneReason::kOtherServer);
    nodes()->onDifferentProxy(uid);
}

void PeerStreamManager::onPeerLeave(u64 uid, PeerGoneReason reason) {
    logMessage(kLogInfo, "%s on peer leave %llu, type %u %s", LogTag::kP2pNode, uid,
               static_cast<u32>(reason), getPeerLeaveReasonText(reason));
    onSubscriberLeave(uid);
    onPublisherLeave(uid);
}

bool PeerStreamManager::isPeerInUse(u64 uid) const {
    return m_subscriberInfo.contains(uid) || m_publisherRefs.contains(uid);
}

void PeerStreamManager::addSentRecv(u64 uid, u32 sent, u32 received) {
    if (PeerScore* score = m_peerSlots.findPeer(uid)) {
        score->addSentRecv(sent, received);
    }
}

void PeerStreamManager::setPeerInfo(const PP2PNodePing& message, std::optional<u32> rttMs,
                                    u32 now) {
    const u64 uid = message.m_uid;
    PeerScore* score = m_peerSlots.findPeer(uid);
    if (score == nullptr || isCdnUid(uid)) {
        logMessage(kLogInfo, "%s !!!bug in func %s, uid %lld.", kTag,
                   "VXMediaTrans::PeerStreamManager::setPeerInfo", static_cast<i64>(uid));
        return;
    }
    score->m_bwBar = message.m_bwBar;
    if (rttMs && *rttMs <= kMaxRttSampleMs) {
        checkPeerRtt(uid, *score, *rttMs, now);
    }
    if (message.m_delays.size() == subStreamNum()) {
        m_peerSlots.setDelaysAndNetState(uid, message.m_delays, message.m_netType);
        score->m_syncedSeq = message.m_cdnSeq;
        score->m_syncedStamp = now;
    } else if (!message.m_delays.empty()) {
        logMessage(kLogInfo, "%s !!!bug in func %s, myStreamNum %u, peerStreamNum %u",
                   LogTag::kP2pCdn, "VXMediaTrans::PeerStreamManager::setPeerInfo", subStreamNum(),
                   static_cast<u32>(message.m_delays.size()));
    }
}

void PeerStreamManager::checkPeerRtt(u64 uid, PeerScore& score, u32 rttMs, u32 now) {
    count(&P2PCdnStatics::addPeerRtt, rttMs);
    const u32 limitMs = getRttLimitMs();
    const bool wasNear = score.getAvgRtt() <= limitMs;
    score.addRtt(rttMs);
    if (!wasNear || score.getAvgRtt() <= limitMs) {
        return;
    }
    logMessage(kLogInfo, "%s remove publisher by rtt, uid %lld rtt %u serverRtt %u now %u",
               LogTag::kP2pSubscribe, static_cast<i64>(uid), score.getAvgRtt(), limitMs, now);
    logMessage(kLogInfo, "%s removePublisherByRtt uid %llu.", LogTag::kP2pPublish, uid);
    replacePublisherEverywhere(uid, now);
    m_peerSlots.setResponseTimeoutAll(uid, now);
}

void PeerStreamManager::describeSubStreams(PP2PNodePing& ping) const {
    for (u32 ssid = 0; ssid < subStreamNum(); ++ssid) {
        const SubStream& subStream = m_subStreams[ssid];
        const u32 delayMs = subStream.m_delays.getPenalisedAverage();
        ping.m_delays.push_back(static_cast<u16>(std::min(delayMs, kUnknownReportedDelay)));
        ping.m_depths.push_back(subStream.m_depth);
        ping.m_fixedCdn.push_back(subStream.m_fixedToCdn);
    }
}

}  // namespace VXMediaTrans
