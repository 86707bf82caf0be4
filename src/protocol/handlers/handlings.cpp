#include "protocol/handlers/handlings.h"

#include "audio/downlink/report/audio_statics.h"
#include "net/link/link_base.h"
#include "protocol/handlers/owners.h"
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

void countUnreadP2pSignal(const InboundPacket&) {
    // TODO(p2p): P2PStatics::addP2pSignalFlow(packet.size()) on VideoStatics::getP2PStatics().
}

void countP2pSignalOfStream(u64, const InboundPacket&) {
    // TODO(p2p): P2PCdnStatics::addSignalDownFlow(packet.size()) when
    // P2PManager::getP2PCdnStatics(streamId) finds one.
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
