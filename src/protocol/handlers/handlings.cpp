#include "protocol/handlers/handlings.h"

#include "audio/downlink/report/audio_statics.h"
#include "net/link/link_base.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "protocol/handlers/owners.h"
#include "stats/report/p2p_cdn_statics.h"
#include "stats/video/video_statics.h"

namespace VXMediaTrans {

void markLinkActive(const InboundPacket& packet) {
    packet.link().onRecvActivity();
}

void markMergeLinkActive(const InboundPacket& packet) {
    markLinkActive(packet);
    AudioStatics::markLinkActive(&packet.link());
}

void countSignalFlow(const InboundPacket& packet) {
    owners::videoStatics().addRecvSignalFlow(packet.size(), &packet.link());
}

void countMediaFlow(const InboundPacket& packet) {
    owners::videoStatics().addRecvMediaFlow(packet.size(), &packet.link());
}

void countUnreadP2pSignal(const InboundPacket& packet) {
    owners::videoStatics().getP2PStatics().addP2pSignalFlow(packet.size());
}

void countP2pSignalOfStream(u64 streamId, const InboundPacket& packet) {
    if (P2PCdnStatics* statics = p2p::manager().getP2PCdnStatics(streamId)) {
        statics->addSignalDownFlow(packet.size());
    }
}

PeerStreamManager* admitPeerSender(u64 uid, u64 streamId, const InboundPacket& packet) {
    if (isCdnUid(uid)) {
        return packet.link().isFromServer() ? owners::peerStreams(streamId) : nullptr;
    }
    PeerNodeManager* nodes = owners::peerNodes(streamId);
    const bool isPeer = nodes != nullptr && nodes->onRecvFromPeer(uid, packet.link());
    return isPeer ? owners::peerStreams(streamId) : nullptr;
}

bool admitInP2pMode(const InboundPacket& packet) {
    if (!hasSuccessCode(packet)) {
        return false;
    }
    if (!owners::isCdnP2PMode()) {
        countUnreadP2pSignal(packet);
        return false;
    }
    return true;
}

}  // namespace VXMediaTrans
