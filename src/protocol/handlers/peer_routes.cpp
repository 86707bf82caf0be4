// What other viewers send: to a stream's node manager, which keeps the peers alive, or to its
// stream manager, which trades sub-streams with them.

#include <vxmediatrans/requests/stream.h>

#include "foundation/log.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "protocol/handlers/handlings.h"
#include "protocol/handlers/owners.h"
#include "protocol/messages/peer.h"

namespace VXMediaTrans {
namespace {

// All 64 bits set. A leave message with this uid is dropped just like one with uid 0.
constexpr u64 kNoUid = ~0ULL;

/// A message of an older peer names no stream, and goes to all that can have such peers.
template <typename Call>
void forEachNodeManager(u64 streamId, Call call) {
    // A named stream reaches its own manager or none. There is no fallback to the loop below, so a
    // message for an unknown stream ends here.
    if (streamId != kAnyStreamId) {
        if (PeerNodeManager* nodes = owners::peerNodes(streamId)) {
            call(*nodes);
        }
        return;
    }
    for (PeerNodeManager* nodes : p2p::manager().getPeerNodeManagers()) {
        const u32 streamType = nodes->getStreamType();
        // Managers of other stream types are passed over, so a message without a stream id cannot
        // touch their nodes.
        if (streamType == StreamKind::kP2P || streamType == StreamKind::kP2PSignal) {
            call(*nodes);
        }
    }
}

bool admitPunch(const InboundPacket& packet) {
    if (!hasSuccessCode(packet)) {
        return false;
    }
    // The mode is asked after the result code, so the log line below stands for a punch that came
    // with a success code but in the wrong mode.
    if (!owners::isCdnP2PMode()) {
        logMessage(kLogInfo, "ProtocolHandler::onP2PNodePunch.no cdn p2p.");
        return false;
    }
    return true;
}

bool admitPunchAnswer(const InboundPacket& packet) {
    // Unlike admitPunch(), this adds no line of its own when the mode is wrong.
    return hasSuccessCode(packet) && owners::isCdnP2PMode();
}

// Only the admission check is set; the other members of Handling keep their defaults.
constexpr Handling kPunch{.m_admit = admitPunch};
constexpr Handling kPunchAnswer{.m_admit = admitPunchAnswer};

void onP2PNodePunch(PP2PNodePunch& punch, const InboundPacket& packet) {
    // Counted before the uid check, so a punch meant for another user still shows in the signal
    // statistics of the stream.
    countP2pSignalOfStream(punch.m_streamId, packet);
    if (punch.m_toUid != owners::myUid()) {
        logMessage(kLogInfo, "ProtocolHandler::onP2PNodePunch..%llu--%llu.", owners::myUid(),
                   punch.m_toUid);
        return;
    }
    // The link goes along with the punch, so the node manager knows which one brought it.
    forEachNodeManager(punch.m_streamId,
                       [&](PeerNodeManager& nodes) { nodes.onP2PNodePunch(punch, packet.link()); });
}

void onP2PNodePunchRes(PP2PNodePunchRes& answer, const InboundPacket& packet) {
    countP2pSignalOfStream(answer.m_streamId, packet);
    if (answer.m_toUid != owners::myUid()) {
        logMessage(kLogError, "%s onP2PNodePunchRes fail, myUid = %llu, res.toUid = %llu",
                   LogTag::kP2pNode, owners::myUid(), answer.m_toUid);
        return;
    }
    // An answer without a stream id is logged as an error but not dropped: forEachNodeManager()
    // then offers it to each peer-to-peer manager.
    if (answer.m_streamId == kAnyStreamId) {
        logMessage(kLogError, "%s onP2PNodePunchRes streamId = -1", LogTag::kP2pNode);
    }
    forEachNodeManager(answer.m_streamId, [&](PeerNodeManager& nodes) {
        nodes.onP2PNodePunchRes(answer, packet.link());
    });
}

void onP2PPartnerLeaveNet(PP2PPartnerLeaveNet& leave, const InboundPacket& packet) {
    countP2pSignalOfStream(leave.m_streamId, packet);
    // A leave names the peer that goes. With no usable uid there is nobody to remove, so no
    // manager is called, though the message has been counted.
    if (leave.m_uid == 0 || leave.m_uid == kNoUid) {
        return;
    }
    forEachNodeManager(leave.m_streamId,
                       [&](PeerNodeManager& nodes) { nodes.onRecvPeerLeave(leave); });
}

/// A ping, an alive probe, or the answer to either.
template <typename Ping, void (PeerNodeManager::*kOperation)(const Ping&, const LinkBase&)>
void onPing(Ping& ping, const InboundPacket& packet) {
    // One body serves four routes. The member pointer is a template argument, so each route gets
    // its own function with the target fixed at compile time.
    countP2pSignalOfStream(ping.m_streamId, packet);
    forEachNodeManager(ping.m_streamId,
                       [&](PeerNodeManager& nodes) { (nodes.*kOperation)(ping, packet.link()); });
}

void onP2PStreamKeepAlive(PP2PStreamKeepAlive& alive, const InboundPacket& packet) {
    countP2pSignalOfStream(alive.m_streamId, packet);
    // Looks up one manager directly, so a keep-alive is not spread over several managers as a ping
    // without a stream id is.
    if (PeerNodeManager* nodes = owners::peerNodes(alive.m_streamId)) {
        nodes->onRecvKeepAlive(alive);
    }
}

/// Counts a sub-stream message, and gives the manager to take it if its sender is known.
PeerStreamManager* admitSubStreamMessage(const auto& message, const InboundPacket& packet) {
    // Counts first, so a message from a sender that is not admitted is counted too. A null result
    // means that the caller must drop the message.
    countP2pSignalOfStream(message.m_streamId, packet);
    return admitPeerSender(message.m_uid, message.m_streamId, packet);
}

void onNotifySubscribers(PP2PNotifySubscribers& notice, const InboundPacket& packet) {
    // Asked before admitSubStreamMessage(), so a notice in the wrong mode is not counted as peer
    // signalling.
    if (!owners::isCdnP2PMode()) {
        logMessage(kLogInfo, "bug in func %s", packet.funcName());
        return;
    }
    if (PeerStreamManager* streams = admitSubStreamMessage(notice, packet)) {
        streams->onNotifySubscribers(notice);
    }
}

void onPeerSubscribeStream3(PP2PSubscribeStream3& request, const InboundPacket& packet) {
    if (PeerStreamManager* streams = admitSubStreamMessage(request, packet)) {
        streams->onPeerSubscribeStream(request, packet.link());
    }
}

void onPeerRemoveSubscribe3(PP2PRemoveSubscribeStream3& request, const InboundPacket& packet) {
    if (PeerStreamManager* streams = admitSubStreamMessage(request, packet)) {
        streams->onPeerRemoveSubscribe(request);
    }
}

void onPeerSubscribeStreamRes3(PP2PSubscribeStreamRes3& answer, const InboundPacket& packet) {
    // The proxy answers in the name of the one who asked.
    if (answer.m_uid == owners::myUid()) {
        // Must come before admitSubStreamMessage(), which looks up the sender by this uid. If the
        // user's uid is 7, an answer with uid 7 is the proxy's and goes on as kServerPeerUid,
        // while one with uid 9 stays a peer's.
        answer.m_uid = kServerPeerUid;
        countMediaFlow(packet);
    }
    // Stands after the media count, so an answer from the proxy is counted as media flow in every
    // mode. Peer signal counting and delivery need the peer-to-peer mode.
    if (!owners::isCdnP2PMode()) {
        return;
    }
    if (PeerStreamManager* streams = admitSubStreamMessage(answer, packet)) {
        streams->onPeerSubscribeStreamRes(answer);
    }
}

void onP2PResendSlice(PP2PResendSlice& request, const InboundPacket&) {
    PeerStreamManager* streams = owners::peerStreams(request.m_streamId);
    // Both conditions are needed: a stream manager may be missing for this stream, and one that
    // exists is still left alone outside the peer-to-peer mode.
    if (streams != nullptr && owners::isCdnP2PMode()) {
        streams->onP2PResendSlice(request);
    }
}

void onDumpP2pTree(PDumpP2pTree& request, const InboundPacket&) {
    // The request names a CDN group and not a stream, so the group is first turned into the stream
    // id under which the manager is found.
    PeerStreamManager* streams =
        owners::peerStreams(p2p::manager().getStreamIdByCdnGroupId(request.m_cdnGroupId));
    if (streams != nullptr && owners::isCdnP2PMode()) {
        streams->scheduleTreeDump(request);
    }
}

void addNodeRoutes(RouteTable& routes) {
    routes.add("onP2PNodePunch", kPunch, onP2PNodePunch);
    routes.add("onP2PNodePunchRes", kPunchAnswer, onP2PNodePunchRes);
    routes.add("onP2PPartnerLeaveNet", kP2pModeOnly, onP2PPartnerLeaveNet);
    routes.add("onP2PNodePingNew", kP2pModeOnly,
               &onPing<PP2PNodePing, &PeerNodeManager::onRecvPeerPing>);
    routes.add("onP2PNodePingResNew", kP2pModeOnly,
               &onPing<PP2PNodePingRes, &PeerNodeManager::onRecvPeerPingRes>);
    // An alive probe has the type of a ping and differs by its uri. The route therefore names the
    // uri itself and leads to another member of the manager; the answers below work the same way.
    routes.add(PP2PNodePing::kAliveUri, "onP2PStreamAliveNew", kP2pModeOnly,
               &onPing<PP2PNodePing, &PeerNodeManager::onRecvPeerAlive>);
    routes.add(PP2PNodePingRes::kAliveUri, "onP2PStreamAliveResNew", kP2pModeOnly,
               &onPing<PP2PNodePingRes, &PeerNodeManager::onRecvPeerAliveRes>);
    routes.add("onP2PStreamKeepAlive", kP2pModeOnly, onP2PStreamKeepAlive);
}

void addSubStreamRoutes(RouteTable& routes) {
    // The first four handlers count their messages themselves, because the right counter depends
    // on the sender and the mode. Giving them a counting route as well would count a message
    // twice.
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
