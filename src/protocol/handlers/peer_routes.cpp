// What other viewers send: to a stream's node manager, which keeps the peers alive, or to its
// stream manager, which trades sub-streams with them.

#include "foundation/log.h"
#include "protocol/handlers/handlings.h"
#include "protocol/handlers/owners.h"
#include "protocol/messages/peer.h"

namespace VXMediaTrans {
namespace {

constexpr u64 kNoUid = ~0ULL;

// TODO(p2p): add forEachNodeManager(streamId, call): for kAnyStreamId every manager of a copy of
// P2PManager::getPeerNodeManagers() whose stream type is 2 or 9, else
// P2PManager::getPeerNodeManager(streamId) if any.

bool admitPunch(const InboundPacket& packet) {
    if (!hasSuccessCode(packet)) {
        return false;
    }
    if (!owners::isCdnP2PMode()) {
        logMessage(kLogInfo, "ProtocolHandler::onP2PNodePunch.no cdn p2p.");
        return false;
    }
    return true;
}

bool admitPunchAnswer(const InboundPacket& packet) {
    return hasSuccessCode(packet) && owners::isCdnP2PMode();
}

constexpr Handling kPunch{.m_admit = admitPunch};
constexpr Handling kPunchAnswer{.m_admit = admitPunchAnswer};

void onP2PNodePunch(PP2PNodePunch& punch, const InboundPacket& packet) {
    countP2pSignalOfStream(punch.m_streamId, packet);
    if (punch.m_toUid != owners::myUid()) {
        logMessage(kLogInfo, "ProtocolHandler::onP2PNodePunch..%llu--%llu.", owners::myUid(),
                   punch.m_toUid);
        return;
    }
    // TODO(p2p): PeerNodeManager::onP2PNodePunch(punch, packet.link()) through
    // forEachNodeManager(punch.m_streamId).
}

void onP2PNodePunchRes(PP2PNodePunchRes& answer, const InboundPacket& packet) {
    countP2pSignalOfStream(answer.m_streamId, packet);
    if (answer.m_toUid != owners::myUid()) {
        logMessage(kLogError, "%s onP2PNodePunchRes fail, myUid = %llu, res.toUid = %llu",
                   LogTag::kP2pNode, owners::myUid(), answer.m_toUid);
        return;
    }
    if (answer.m_streamId == kAnyStreamId) {
        logMessage(kLogError, "%s onP2PNodePunchRes streamId = -1", LogTag::kP2pNode);
    }
    // TODO(p2p): PeerNodeManager::onP2PNodePunchRes(answer, packet.link()) through
    // forEachNodeManager(answer.m_streamId).
}

void onP2PPartnerLeaveNet(PP2PPartnerLeaveNet& leave, const InboundPacket& packet) {
    countP2pSignalOfStream(leave.m_streamId, packet);
    if (leave.m_uid == 0 || leave.m_uid == kNoUid) {
        return;
    }
    // TODO(p2p): PeerNodeManager::onRecvPeerLeave(leave) through
    // forEachNodeManager(leave.m_streamId).
}

/// Counts a sub-stream message, and lets the node manager check that it knows the sender.
void noteSender(u64, u64 streamId, const InboundPacket& packet) {
    countP2pSignalOfStream(streamId, packet);
    // TODO(p2p): PeerNodeManager::onRecvFromPeer(uid, packet.uri(), packet.link()) when
    // P2PManager::getPeerNodeManager(streamId) finds one.
}

void onNotifySubscribers(PP2PNotifySubscribers& notice, const InboundPacket& packet) {
    if (!owners::isCdnP2PMode()) {
        logMessage(kLogInfo, "bug in func %s", packet.funcName());
        return;
    }
    noteSender(notice.m_uid, notice.m_streamId, packet);
    // TODO(p2p): PeerStreamManager::onNotifySubscribers(notice) when
    // P2PManager::getPeerStreamManager(notice.m_streamId) finds one.
}

void onPeerSubscribeStream3(PP2PSubscribeStream3& request, const InboundPacket& packet) {
    noteSender(request.m_uid, request.m_streamId, packet);
    // TODO(p2p): PeerStreamManager::onPeerSubscribeStream(request, packet.link()) when
    // P2PManager::getPeerStreamManager(request.m_streamId) finds one.
}

void onPeerRemoveSubscribe3(PP2PRemoveSubscribeStream3& request, const InboundPacket& packet) {
    noteSender(request.m_uid, request.m_streamId, packet);
    // TODO(p2p): PeerStreamManager::onPeerRemoveSubscribe(request) when
    // P2PManager::getPeerStreamManager(request.m_streamId) finds one.
}

void onPeerSubscribeStreamRes3(PP2PSubscribeStreamRes3& answer, const InboundPacket& packet) {
    // The proxy answers in the name of the one who asked.
    if (answer.m_uid == owners::myUid()) {
        answer.m_uid = kServerPeerUid;
        countMediaFlow(packet);
    }
    if (owners::isCdnP2PMode()) {
        noteSender(answer.m_uid, answer.m_streamId, packet);
        // TODO(p2p): PeerStreamManager::onPeerSubscribeStreamRes(answer) when
        // P2PManager::getPeerStreamManager(answer.m_streamId) finds one.
    }
}

void onP2PResendSlice(PP2PResendSlice&, const InboundPacket&) {
    if (owners::isCdnP2PMode()) {
        // TODO(p2p): PeerStreamManager::onP2PResendSlice(request, packet.link()) when
        // P2PManager::getPeerStreamManager(request.m_streamId) finds one.
    }
}

void onDumpP2pTree(PDumpP2pTree& request, const InboundPacket&) {
    if (request.m_spreadSeconds != 0 && owners::isCdnP2PMode()) {
        // TODO(p2p): PeerStreamManager::scheduleTreeDump(request) when
        // P2PManager::getPeerStreamManager(P2PManager::getStreamIdByCdnGroupId(request.m_cdnGroupId))
        // finds one.
    }
}

void addNodeRoutes(RouteTable& routes) {
    routes.add("onP2PNodePunch", kPunch, onP2PNodePunch);
    routes.add("onP2PNodePunchRes", kPunchAnswer, onP2PNodePunchRes);
    routes.add("onP2PPartnerLeaveNet", kP2pModeOnly, onP2PPartnerLeaveNet);
    routes.add<PP2PNodePing>("onP2PNodePingNew", kP2pModeOnly, [](auto& ping, auto& packet) {
        countP2pSignalOfStream(ping.m_streamId, packet);
        // TODO(p2p): PeerNodeManager::onRecvPeerPing(ping, packet.link()) through
        // forEachNodeManager(ping.m_streamId).
    });
    routes.add<PP2PNodePingRes>("onP2PNodePingResNew", kP2pModeOnly,
                                [](auto& answer, auto& packet) {
                                    countP2pSignalOfStream(answer.m_streamId, packet);
                                    // TODO(p2p): PeerNodeManager::onRecvPeerPingRes(answer,
                                    // packet.link()) through forEachNodeManager(answer.m_streamId).
                                });
    routes.add<PP2PNodePing>(PP2PNodePing::kAliveUri, "onP2PStreamAliveNew", kP2pModeOnly,
                             [](auto& probe, auto& packet) {
                                 countP2pSignalOfStream(probe.m_streamId, packet);
                                 // TODO(p2p): PeerNodeManager::onRecvPeerAlive(probe,
                                 // packet.link()) through forEachNodeManager(probe.m_streamId).
                             });
    routes.add<PP2PNodePingRes>(PP2PNodePingRes::kAliveUri, "onP2PStreamAliveResNew", kP2pModeOnly,
                                [](auto& answer, auto& packet) {
                                    countP2pSignalOfStream(answer.m_streamId, packet);
                                    // TODO(p2p): PeerNodeManager::onRecvPeerAliveRes(answer,
                                    // packet.link()) through forEachNodeManager(answer.m_streamId).
                                });
    routes.add<PP2PStreamKeepAlive>("onP2PStreamKeepAlive", kP2pModeOnly,
                                    [](auto& alive, auto& packet) {
                                        countP2pSignalOfStream(alive.m_streamId, packet);
                                        // TODO(p2p): PeerNodeManager::onRecvKeepAlive(alive,
                                        // packet.link()) when
                                        // P2PManager::getPeerNodeManager(alive.m_streamId) finds
                                        // one; kAnyStreamId reaches nobody.
                                    });
}

void addSubStreamRoutes(RouteTable& routes) {
    routes.add("onNotifySubscribers", kUncounted, onNotifySubscribers);
    routes.add("onPeerSubscribeStream3", kUncounted, onPeerSubscribeStream3);
    routes.add("onPeerRemoveSubscribe3", kUncounted, onPeerRemoveSubscribe3);
    routes.add("onPeerSubscribeStreamRes3", kUncounted, onPeerSubscribeStreamRes3);
    routes.add("onP2PResendSlice", kVideoMedia, onP2PResendSlice);
    routes.add("onDumpP2pTree", kVideoMedia, onDumpP2pTree);
    routes.add<PP2pScoreRes>("onP2pScoreRes", kVideoMedia);
}

}  // namespace

void addPeerRoutes(RouteTable& routes) {
    addNodeRoutes(routes);
    addSubStreamRoutes(routes);
}

}  // namespace VXMediaTrans
