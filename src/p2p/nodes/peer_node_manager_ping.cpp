// Keeping in touch with peers. A peer with which sub-streams are traded gets "alive" probes in
// place of pings; they also keep its subscriptions from timing out.

#include <vxmediatrans/requests/stream.h>

#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "p2p/resend/p2p_cdn_downlink_resender.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kSilenceBeforeRelayMs = 6000;
constexpr u32 kSilenceBeforeDropMs = 30000;
constexpr u32 kNoCount = 0xFFFFFFFF;

}  // namespace

void PeerNodeManager::checkPeers(u32 now) {
    if (streams() == nullptr) {
        return;
    }
    std::vector<u64> silent;
    for (auto& [uid, node] : m_nodes) {
        if (isCdnUid(uid)) {
            continue;
        }
        const u32 silenceMs = now - node.m_lastRecv;
        if (silenceMs > kSilenceBeforeDropMs) {
            silent.push_back(uid);
        } else if (silenceMs > kSilenceBeforeRelayMs && node.m_proxyPingPending) {
            node.m_proxyPingPending = false;
            sendThroughProxy(uid, PCdnP2PNodePunchThroughProxy::kPingUri);
            sendPingOrAlive(node, now);
        } else if (now - node.m_lastPing >= kPingIntervalMs) {
            sendPingOrAlive(node, now);
        }
    }
    for (const u64 uid : silent) {
        dropNode(uid, PeerGoneReason::kTimeout);
    }
}

void PeerNodeManager::describeSelf(PP2PNodePing& message) const {
    message.m_uid = p2p::myUid();
    message.m_uplinkBw = getUplinkBw();
    message.m_remainUplink = static_cast<u8>(streams()->getRemainUplink());
    message.m_peerNodeCount = static_cast<u8>(getPeerCount());
    message.m_bwBar = streams()->getBwBar();
    message.m_subSid = p2p::user().getSubSid();
    message.m_streamId = m_streamId;
    if (const P2PCdnDownlinkResender* resender = m_manager.getDownlinkResender(m_streamId)) {
        message.m_cdnSeq = resender->getLastMaxSeq();
    }
}

void PeerNodeManager::sendPingOrAlive(PeerNode& node, u32 now) {
    PP2PNodePing ping;
    describeSelf(ping);
    streams()->describeSubStreams(ping);
    ping.m_stamp = now;
    ping.m_sentCount = node.m_sendCount + 1;
    ping.m_flag = m_punchedFromWan;
    const bool inUse = streams()->isPeerInUse(node.m_uid);
    sendMsg2Node(node, inUse ? PP2PNodePing::kAliveUri : PP2PNodePing::kUri, ping);
    node.m_lastPing = now;
}

/// What all four messages share. Gives the sender, if it is a peer of this channel.
PeerNode* PeerNodeManager::acceptPing(const PP2PNodePing& message, const LinkBase& link) {
    const u64 uid = message.m_uid;
    if (!m_manager.isCdnP2PMode()) {
        sendLeaveToSender(link, PeerLeaveReason::kNotSubscribing);
        return nullptr;
    }
    if (isCdnUid(uid) || streams() == nullptr) {
        return nullptr;
    }
    if (message.m_subSid != 0 && message.m_subSid != p2p::user().getSubSid()) {
        sendLeaveToSender(link, PeerLeaveReason::kDifferentGroupId);
        if (m_nodes.contains(uid)) {
            dropNode(uid, PeerGoneReason::kOtherSubSid);
        }
        m_candidates.erase(uid);
        return nullptr;
    }
    PeerNode* node = findValue(m_nodes, uid);
    if (node != nullptr) {
        node->m_lastRecv = host::tickCount();
        ++node->m_recvCount;
        node->m_uplinkBw = message.m_uplinkBw;
        node->address() = senderOf(link);
    }
    return node;
}

void PeerNodeManager::answerPing(const PP2PNodePing& ping, const LinkBase& link, bool isAlive) {
    PeerNode* node = acceptPing(ping, link);
    if (node == nullptr) {
        return;
    }
    PP2PNodePingRes answer;
    describeSelf(answer);
    answer.m_stamp = ping.m_stamp;
    answer.m_flag = static_cast<u8>(countIncoming());
    answer.m_netType = p2p::user().getNetState();
    if (ping.m_sentCount != kNoCount && ping.m_sentCount > node->m_lastPeerSendCount) {
        answer.m_sentCount =
            ping.m_sentCount - std::exchange(node->m_lastPeerSendCount, ping.m_sentCount);
        answer.m_recvCount = std::exchange(node->m_recvCount, 0);
        streams()->addSentRecv(ping.m_uid, answer.m_sentCount, answer.m_recvCount);
    }
    sendMsg2Node(*node, isAlive ? PP2PNodePingRes::kAliveUri : PP2PNodePingRes::kUri, answer);

    const u32 now = node->m_lastRecv;
    streams()->setPeerInfo(ping, std::nullopt, now);
    if (isAlive) {
        streams()->touchSubscriber(ping.m_uid, now);
    }
}

void PeerNodeManager::takePingAnswer(const PP2PNodePingRes& answer, const LinkBase& link,
                                     bool isAlive) {
    PeerNode* node = acceptPing(answer, link);
    if (node == nullptr) {
        return;
    }
    const u32 now = node->m_lastRecv;
    node->m_proxyPingPending = false;
    node->m_rttMs = now - answer.m_stamp;
    streams()->setPeerInfo(answer, node->m_rttMs, now);
    if (isAlive) {
        streams()->touchSubscriber(answer.m_uid, now);
    }
    onRecvUplinkLossRetFromPeer(answer.m_uid, answer.m_sentCount, answer.m_recvCount);
}

void PeerNodeManager::onRecvUplinkLossRetFromPeer(u64 uid, u32 sent, u32 received) {
    if (sent == kNoCount || received == kNoCount) {
        return;
    }
    // A loss of more than 99 % is no measurement.
    if (u64{received} * 100 < sent) {
        logMessage(kLogInfo, "%s !!!bug in func %s, %u %u", LogTag::kP2pNode,
                   "VXMediaTrans::PeerNodeManager::onRecvUplinkLossRetFromPeer", sent, received);
        return;
    }
    streams()->onUplinkLossResult(uid, sent, std::min(sent, received));
}

void PeerNodeManager::onRecvPeerPing(const PP2PNodePing& ping, const LinkBase& link) {
    answerPing(ping, link, false);
}

void PeerNodeManager::onRecvPeerAlive(const PP2PNodePing& probe, const LinkBase& link) {
    answerPing(probe, link, true);
}

void PeerNodeManager::onRecvPeerPingRes(const PP2PNodePingRes& answer, const LinkBase& link) {
    takePingAnswer(answer, link, false);
}

void PeerNodeManager::onRecvPeerAliveRes(const PP2PNodePingRes& answer, const LinkBase& link) {
    takePingAnswer(answer, link, true);
}

void PeerNodeManager::onRecvPingThroughProxy(const PCdnP2PNodePunchThroughProxy& ping) {
    PeerNode* node = findValue(m_nodes, ping.m_fromUid);
    if (node != nullptr && !isCdnUid(ping.m_fromUid)) {
        node->m_wan = {ping.m_fromWanIp, ping.m_fromWanPort};
        node->m_lan = {ping.m_fromLocalIp, ping.m_fromLocalPort};
        node->m_lastPing = host::tickCount() - kPingIntervalMs;
    }
}

void PeerNodeManager::onRecvKeepAlive(const PP2PStreamKeepAlive& alive) {
    PeerNode* node = findValue(m_nodes, alive.m_uid);
    if (node == nullptr || isCdnUid(alive.m_uid) || getStreamType() != StreamKind::kP2PSignal) {
        return;
    }
    node->m_lastRecv = host::tickCount();
    ++node->m_recvCount;
    if (PeerStreamManager* exchange = streams()) {
        exchange->dispatchKeepAliveToPeer(alive.m_subStreamIndex);
    }
}

bool PeerNodeManager::onRecvFromPeer(u64 uid, const LinkBase& link) {
    PeerNode* node = findValue(m_nodes, uid);
    if (node == nullptr) {
        sendLeaveToSender(link, PeerLeaveReason::kInvalidCandidate);
        return false;
    }
    node->m_lastRecv = host::tickCount();
    ++node->m_recvCount;
    return true;
}

}  // namespace VXMediaTrans
