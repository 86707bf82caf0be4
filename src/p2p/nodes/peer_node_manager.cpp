#include "p2p/nodes/peer_node_manager.h"

#include <algorithm>

#include "core/state/app_id_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/system/address_utils.h"
#include "foundation/text/text_utils.h"
#include "net/link/link_base.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "stats/report/p2p_cdn_statics.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kP2pNode;

constexpr u32 kTickMs = 100;
constexpr u32 kTicksPerSecond = 10;
constexpr u32 kTicksPerDump = 20;
constexpr u32 kTicksPerListRequest = 60;
/// A list is asked for once this many candidates are lacking.
constexpr u32 kCandidateShortfall = 5;

constexpr u32 kUnpunchedLifetimeMs = 60000;
constexpr u32 kLongBanMs = 300000;
constexpr u32 kRefusalBanMs = 120000;

constexpr u32 kProxyUplinkBw = 0x100000;
constexpr u32 kUplinkStreamsPerExtraPeer = 4;

}  // namespace

const char* getPeerLeaveReasonText(PeerGoneReason reason) {
    constexpr const char* kTexts[] = {
        "RECV_P2P_LEAVE",   "P2P_PUNCH_TIMEOUT",      "PEER_FROM_OTHER_SUBSID", "PEER_PUBLISHING",
        "PEER_BEEN_KICKED", "PEER_FROM_OTHER_SERVER", "P2P_PUNCH_REJECT",
    };
    return kTexts[static_cast<u8>(reason)];
}

PeerNodeManager::PeerNodeManager(VideoAppManager& app, P2PManager& manager, u64 streamId)
    : m_streamId(streamId), m_app(app), m_manager(manager), m_upnp(streamId), m_timer([this] {
          onTimer();
      }) {
    PeerNode& proxy = m_nodes[kCdnProxyUid];
    proxy.m_uid = kCdnProxyUid;
    proxy.m_incoming = false;
    proxy.m_uplinkBw = kProxyUplinkBw;
    logMessage(kLogInfo, "%s create peer node manager, peer num %u %u %u streamId %llu", kTag,
               m_peerNodeNum, maxConnectNum(), maxAcceptNum(), streamId);
}

PeerNodeManager::~PeerNodeManager() {
    m_timer.stop();
    leavePeers();
    logMessage(kLogInfo, "%s peer node manager reset PunchNum %u-%u", kTag, m_punchNum,
               m_punchFailNum);
}

void PeerNodeManager::startTimer() {
    m_timer.start(kTickMs);
}

PeerAddress PeerNodeManager::senderOf(const LinkBase& link) {
    return {link.getPeerIp(), link.getPeerPort()};
}

PeerStreamManager* PeerNodeManager::streams() const {
    return m_manager.getPeerStreamManager(m_streamId);
}

P2PCdnStatics* PeerNodeManager::statics() const {
    return m_manager.getP2PCdnStatics(m_streamId);
}

const PeerNode* PeerNodeManager::getNode(u64 uid) const {
    return findValue(m_nodes, uid);
}

u32 PeerNodeManager::getUplinkBw() const {
    return static_cast<u32>(m_uplinkFlow.total());
}

u32 PeerNodeManager::getStreamType() const {
    return m_app.getAppIdInfo().getStreamType(m_streamId);
}

u32 PeerNodeManager::countIncoming() const {
    return static_cast<u32>(std::count_if(
        m_nodes.begin(), m_nodes.end(), [](const auto& entry) { return entry.second.m_incoming; }));
}

void PeerNodeManager::fillStatics(P2PCdnStatics* statics) const {
    if (statics != nullptr) {
        statics->setPunchNodes(getPeerCount());
        statics->setPunchTries(m_punchNum);
        statics->setPunchFails(m_punchFailNum);
    }
}

void PeerNodeManager::onTimer() {
    ++m_tickCount;
    if (!m_manager.isCdnP2PMode()) {
        return;
    }
    const u32 now = host::tickCount();
    tryConnect(now);
    checkPeers(now);
    std::erase_if(m_candidates, [now](const auto& entry) {
        return entry.second.m_punchTimes == 0 &&
               now - entry.second.m_created > kUnpunchedLifetimeMs;
    });
    if (m_tickCount - m_lastNodesRequest >= kTicksPerListRequest &&
        m_candidates.size() + kCandidateShortfall <= getCandidateTarget() && isProxyLoggedIn()) {
        requestPeerList();
    }
    if (m_tickCount % kTicksPerSecond == 0) {
        expireBans(now);
        m_uplinkFlow.roll();
    }
    if (m_tickCount % kTicksPerDump == 0 && getPeerCount() != 0) {
        dumpPeers();
    }
}

void PeerNodeManager::expireBans(u32 now) {
    const auto expire = [now](StampsByUid& bans, u32 lengthMs) {
        std::erase_if(bans, [=](const auto& entry) { return now - entry.second >= lengthMs; });
    };
    expire(m_blocked, kLongBanMs);
    expire(m_punchFailed, kLongBanMs);
    expire(m_notPermitted, kRefusalBanMs);
}

void PeerNodeManager::dumpPeers() const {
    std::string text = formatText("%s begin dump peer, count %u", LogTag::kP2pCdn, nodeCount());
    for (const auto& [uid, node] : m_nodes) {
        text += formatText(" { %llu wan:[%s-%u],lan:[%s-%u]  bUseWan %u,rtt %u,upBw %u }", uid,
                           ipToString(node.m_wan.m_ip).c_str(), node.m_wan.m_port,
                           ipToString(node.m_lan.m_ip).c_str(), node.m_lan.m_port, node.m_useWan,
                           node.m_rttMs, node.m_uplinkBw);
    }
    logMessage(kLogInfo, "%s", text.c_str());
}

void PeerNodeManager::dropNode(u64 uid, PeerGoneReason reason) {
    if (PeerStreamManager* exchange = streams()) {
        exchange->onPeerLeave(uid, reason);
    }
    logMessage(kLogInfo, "%s avail peers earse %llu, %s", kTag, uid,
               getPeerLeaveReasonText(reason));
    m_nodes.erase(uid);
    fillStatics(statics());
}

void PeerNodeManager::block(u64 uid, u32 now) {
    m_blocked[uid] = now;
    if (P2PCdnStatics* counts = statics()) {
        counts->addPeerEliminated();
    }
}

void PeerNodeManager::kickPeer(u64 uid, u32 now) {
    dismiss(uid, PeerLeaveReason::kKickPeer);
    block(uid, now);
}

void PeerNodeManager::onDifferentProxy(u64 uid) {
    dismiss(uid, PeerLeaveReason::kDifferentProxy);
}

void PeerNodeManager::dismiss(u64 uid, PeerLeaveReason reason) {
    PeerNode* node = findValue(m_nodes, uid);
    if (node != nullptr && !isCdnUid(uid)) {
        sendLeave(*node, reason);
        m_nodes.erase(uid);
    }
    m_candidates.erase(uid);
}

void PeerNodeManager::setPeerNodeNumByUplink(u32 uplinkStreamNum) {
    const u32 peerNodeNum = kBasePeerNodeNum + uplinkStreamNum / kUplinkStreamsPerExtraPeer;
    if (std::exchange(m_peerNodeNum, peerNodeNum) != peerNodeNum) {
        logMessage(kLogInfo, "%s set peer node num %u %u %u", kTag, m_peerNodeNum, maxConnectNum(),
                   maxAcceptNum());
    }
}

void PeerNodeManager::addProxyPeer(u32 ip, u16 port, u32 uplinkBw) {
    PeerNode& proxy = m_nodes.at(kCdnProxyUid);
    proxy.m_wan = {ip, port};
    proxy.m_lan = proxy.m_wan;
    proxy.m_uplinkBw = uplinkBw;
    logMessage(kLogInfo, "%s add proxy peer, ip %u port %u upbw %u", kTag, ip, port, uplinkBw);
}

void PeerNodeManager::updateWanNetInfo(u32 ip, u16 port) {
    updateOwnAddress(m_wan, {ip, port}, __func__);
}

void PeerNodeManager::updateLocalNetInfo(u32 ip, u16 port) {
    if (updateOwnAddress(m_local, {ip, port}, __func__) && p2p::isOnUnmeteredNetwork()) {
        m_upnp.startPortMapping(ip, port, m_wan.m_port);
    }
}

bool PeerNodeManager::updateOwnAddress(PeerAddress& own, PeerAddress address,
                                       const char* operation) {
    if (!address.isValid() || address == own) {
        return false;
    }
    own = address;
    const u32 now = host::tickCount();
    for (auto& [uid, node] : m_nodes) {
        node.m_proxyPingPending = true;
        node.m_lastPing = now - kPingIntervalMs;
    }
    logMessage(kLogInfo, "%s %s to %s:%d", kTag, operation, ipToString(address.m_ip).c_str(),
               address.m_port);
    return true;
}

void PeerNodeManager::onUpnpPortMapResult(u16 localPort, u16 externalPort) {
    m_upnp.onUpnpPortMapResult(localPort, externalPort);
    if (m_upnp.isPortMapped()) {
        // So that the proxy sees the new public address.
        sendCdnProxyPingNow();
    }
}

}  // namespace VXMediaTrans
