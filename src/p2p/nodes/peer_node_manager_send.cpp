// The way out, over the stream's CDN proxy link: to the proxy by TCP, to peers from its UDP socket.
// Also the leave message, in both directions.

#include "cdn/proxy/cdn_link_manager.h"
#include "core/link_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "protocol/messages/slice.h"
#include "stats/report/p2p_cdn_statics.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kP2pNode;

CdnLinkManager& cdnLinks() {
    return LinkManager::instance()->getVideoLinkManager()->getCdnLinkManager();
}

// Splits upload counts into media and signalling; sendToAddress relies on it.
bool isStreamDataUri(u32 uri) {
    return uri == P2PCdnStreamDataPacket::kUri || uri == PP2PVideoPacket::kUri;
}

// The order of the texts must follow the values of PeerLeaveReason, as the value is the index.
const char* leaveText(PeerLeaveReason reason) {
    constexpr const char* kTexts[] = {
        "LEAVE_P2P_NET",     "KICK_PEER",         "NOT_SUBSCRIBING", "I_AM_PUBLISHING",
        "INVALID_CANDIDATE", "DIFFERENT_GROUPID", "DIFFERENT_PROXY",
    };
    const u8 index = static_cast<u8>(reason);
    // The reason may come straight from a peer's message, so a value of 7 or more, past the seven
    // texts, gets the fallback.
    return index < std::size(kTexts) ? kTexts[index] : "Unknow";
}

/// Whether a peer that leaves for this reason would leave again.
bool isLasting(PeerLeaveReason reason) {
    // onRecvPeerLeave blocks a peer for these reasons. After any other one, such as leaving the
    // network, it isn't blocked and may connect again.
    return reason == PeerLeaveReason::kKickPeer || reason == PeerLeaveReason::kDifferentGroupId ||
           reason == PeerLeaveReason::kDifferentProxy;
}

// Logs two message types and ignores the rest. The flag says whether the uid was found, not
// whether the packet went out.
void logTreeMessage(u64 uid, u32 uri, bool sent) {
    if (uri == PP2PSubscribeStream3::kUri) {
        logMessage(kLogInfo,
                   sent ? "send PP2PSubscribeStream3! uid:%llu "
                        : "send PP2PSubscribeStream3 error! not found uid:%llu.",
                   uid);
    } else if (uri == PCDNP2PSyncDepth::kUri) {
        logMessage(kLogInfo,
                   sent ? "%s send PCDNP2PSyncDepth! uid:%llu "
                        : "%s send PCDNP2PSyncDepth error! not found uid:%llu.",
                   LogTag::kP2pCdn, uid);
    }
}

}  // namespace

bool PeerNodeManager::isProxyLoggedIn() const {
    return cdnLinks().isLoggedIn(m_streamId);
}

// tryConnect depends on this: peers are punched over the same link, so being logged in isn't
// enough.
bool PeerNodeManager::isProxyUdpReady() const {
    return cdnLinks().isLinkReady(m_streamId, Channel::kUdp);
}

void PeerNodeManager::sendCdnProxyPingNow() {
    cdnLinks().sendCdnProxyPing(m_streamId, Channel::kUdp);
}

// Everything sent to the proxy counts as signalling. The result is the number of bytes sent, and 0
// leaves the statistics untouched.
u32 PeerNodeManager::sendToCdnProxy(u32 uri, const Marshallable& message) {
    const u32 bytes = cdnLinks().sendPacket(m_streamId, uri, message);
    if (P2PCdnStatics* counts = statics(); counts != nullptr && bytes != 0) {
        counts->addSignalUpFlow(bytes);
    }
    return bytes;
}

// The common way out to peers, whether connected or still being punched. Returns the bytes sent,
// or 0 if the address is invalid or nothing went out.
u32 PeerNodeManager::sendToAddress(PeerAddress address, u32 uri, const Marshallable& message) {
    // A candidate may lack a usable LAN address, so callers can pass what they have without
    // checking it.
    if (!address.isValid()) {
        return 0;
    }
    const u32 bytes =
        cdnLinks().sendPacket2Peer(m_streamId, address.m_ip, address.m_port, uri, message);
    P2PCdnStatics* counts = statics();
    if (bytes == 0 || counts == nullptr) {
        return bytes;
    }
    if (isStreamDataUri(uri)) {
        // Media also feeds m_uplinkFlow, the node manager's own measure; signalling stays out of
        // it.
        m_uplinkFlow.add(bytes);
        counts->addStreamUpFlow(bytes);
    } else {
        counts->addSignalUpFlow(bytes);
    }
    return bytes;
}

void PeerNodeManager::sendMsg2Node(PeerNode& node, u32 uri, const Marshallable& message) {
    if (node.m_uid == 0) {
        logMessage(kLogInfo, "%s !!bug, in func %s", kTag,
                   "VXMediaTrans::PeerNodeManager::sendMsg2Node");
    }
    // The CDN can stand in m_nodes beside the peers, but its messages take the proxy link.
    // m_sendCount grows just for peers, and just when bytes went out.
    if (isCdnUid(node.m_uid)) {
        sendToCdnProxy(uri, message);
    } else if (sendToAddress(node.address(), uri, message) != 0) {
        ++node.m_sendCount;
    }
}

// Returns whether the uid is a connected node. True doesn't promise that the send succeeded.
bool PeerNodeManager::sendMsgToUid(u64 uid, u32 uri, const Marshallable& message) {
    PeerNode* node = findValue(m_nodes, uid);
    logTreeMessage(uid, uri, node != nullptr);
    if (node != nullptr) {
        sendMsg2Node(*node, uri, message);
    }
    return node != nullptr;
}

// Sends our LAN and WAN addresses to a viewer by way of the proxy; its onRecvPunchThroughProxy
// uses them to punch back. Without a group id the proxy couldn't place the message, so nothing is
// sent.
void PeerNodeManager::sendThroughProxy(u64 toUid, u32 uri) {
    const auto groupId = m_manager.getCdnGroupId(m_streamId);
    if (!groupId) {
        return;
    }
    PCdnP2PNodePunchThroughProxy message;
    message.m_cdnGroupId = *groupId;
    message.m_fromUid = p2p::myUid();
    message.m_fromLocalIp = m_local.m_ip;
    message.m_fromLocalPort = m_local.m_port;
    message.m_fromWanIp = m_wan.m_ip;
    message.m_fromWanPort = m_wan.m_port;
    message.m_toUid = toUid;
    message.m_appId = p2p::user().getAppId();
    sendToCdnProxy(uri, message);
}

// Sends the proxy a set of sub-streams and remembers it by kind, so that sendPendingSubscribes can
// repeat it. The set is remembered even if the send returned 0.
void PeerNodeManager::sendSubscribeList(const std::set<u8>& indexes, SubStreamSource kind) {
    const auto groupId = m_manager.getCdnGroupId(m_streamId);
    // An empty set sends nothing and leaves the remembered one in place, so it can't be used to
    // unsubscribe.
    if (indexes.empty() || !groupId) {
        return;
    }
    using Subscribe = PCdnP2PSubStreamSubscribe;
    const bool isFixed = kind == SubStreamSource::kFixed;
    Subscribe message;
    message.m_cdnGroupId = *groupId;
    message.m_uid = p2p::myUid();
    message.m_subStreamIndexes = indexes;
    sendToCdnProxy(isFixed ? Subscribe::kFixedUri : Subscribe::kForceUri, message);
    (isFixed ? m_fixedSubscribes : m_forceSubscribes) = indexes;
    logMessage(
        kLogInfo,
        isFixed ? "%s send fixed substream subscribe size %u" : "%s send force subscribe size %u",
        LogTag::kP2pCdn, static_cast<u32>(indexes.size()));
}

void PeerNodeManager::sendPendingSubscribes() {
    // The remembered set is passed by reference and then assigned to itself, which leaves a
    // std::set unchanged. Nothing is cleared, so this may be called repeatedly.
    sendSubscribeList(m_forceSubscribes, SubStreamSource::kForce);
    sendSubscribeList(m_fixedSubscribes, SubStreamSource::kFixed);
}

PP2PPartnerLeaveNet PeerNodeManager::makeLeave(PeerLeaveReason reason) const {
    PP2PPartnerLeaveNet leave;
    leave.m_uid = p2p::myUid();
    leave.m_reason = reason;
    leave.m_streamId = m_streamId;
    return leave;
}

void PeerNodeManager::sendLeave(PeerNode& node, PeerLeaveReason reason) {
    logMessage(kLogInfo, "%s send peer leave to %llu, r %u %s", kTag, node.m_uid,
               static_cast<u32>(reason), leaveText(reason));
    sendMsg2Node(node, PP2PPartnerLeaveNet::kUri, makeLeave(reason));
}

// For senders that have no node, such as one whose answer matches no candidate. The address comes
// from the received packet; sendLeave serves known nodes.
void PeerNodeManager::sendLeaveToSender(const LinkBase& link, PeerLeaveReason reason) {
    const PeerAddress sender = senderOf(link);
    if (!sender.isValid()) {
        return;
    }
    logMessage(kLogInfo, "%s send peer leave to %u %u, r %u %s,streamId:%llu", kTag, sender.m_ip,
               sender.m_port, static_cast<u32>(reason), leaveText(reason), m_streamId);
    sendToAddress(sender, PP2PPartnerLeaveNet::kUri, makeLeave(reason));
}

void PeerNodeManager::leavePeers() {
    // The flag makes a second call do nothing. P2PManager may say goodbye to all streams first and
    // again when it removes each one, yet the peers are told once.
    if (std::exchange(m_hasLeft, true)) {
        return;
    }
    for (auto& [uid, node] : m_nodes) {
        // The nodes stay in the map; this just notifies them. The CDN isn't a peer and gets no
        // goodbye.
        if (!isCdnUid(uid)) {
            sendLeave(node, PeerLeaveReason::kLeaveP2pNet);
        }
    }
}

void PeerNodeManager::onRecvPeerLeave(const PP2PPartnerLeaveNet& leave) {
    const u64 uid = leave.m_uid;
    if (isCdnUid(uid) || streams() == nullptr) {
        return;
    }
    // A lasting reason blocks the uid only if it was connected. A blocked uid is then skipped by
    // isWorthPunching and its punches go unanswered.
    if (m_nodes.contains(uid)) {
        dropNode(uid, PeerGoneReason::kRecvLeave);
        if (isLasting(leave.m_reason)) {
            block(uid, host::tickCount());
        }
    }
    // Done for unconnected viewers too: one that answers a punch with a leave isn't punched again
    // from this entry.
    m_candidates.erase(uid);
    logMessage(kLogInfo, "%s recv peer leave from %llu, reason %u %s", kTag, uid,
               static_cast<u32>(leave.m_reason), leaveText(leave.m_reason));
}

}  // namespace VXMediaTrans
