// The path of a proxy stream's video packets: sorted into new and repeated ones on their way to the
// stream's receiver, and kept for peers.

#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "foundation/text/text_utils.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "protocol/messages/stream_data.h"
#include "stats/video/video_statics.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

u32 subStreamOf(const PStreamData3& packet) {
    return p2p::user().getVideoSubStreamIndex(packet.m_seq);
}

}  // namespace

void PeerStreamManager::addP2PStreamReceiver(u64 streamId, SeqFlagWindow& window) {
    m_streamReceivers.add(streamId, window);
}

void PeerStreamManager::resetP2PStreamReceiver(u64 streamId) {
    if (P2PStreamReceiver* receiver = m_streamReceivers.get(streamId)) {
        receiver->reset();
    }
}

void PeerStreamManager::onRecvStreamPacket(PoolPtr<PStreamData3> packet, u32 now) {
    const u32 seq = packet->m_seq;
    P2PStreamReceiver* receiver = m_streamReceivers.get(packet->m_streamId);
    if (receiver == nullptr || !receiver->isInWindow(seq, now)) {
        countInvalidPacket(*packet, receiver == nullptr ? InvalidPacket::kNoReceiver
                                                        : InvalidPacket::kOutOfWindow);
        return;
    }
    P2PStatics& flows = m_app.getVideoStatics().getP2PStatics();
    const u32 bytes = static_cast<u32>(packet->m_payload.size());
    if (findNode(packet->m_uid) != nullptr && !isCdnUid(packet->m_uid)) {
        flows.addPeerVideoRecv(bytes);
    } else {
        flows.addCdnVideoRecv(bytes);
    }

    const Arrival arrival = receiver->markForwarded(seq);
    packet->m_isDuplicate = arrival != Arrival::kFirst;
    playPacket(*packet, now);
    if (arrival != Arrival::kFirst) {
        onDuplicatePacket(*receiver, *packet, arrival, now);
        return;
    }
    sampleDelay(subStreamOf(*packet), packet->m_uid, packet->m_isResend,
                packet->m_isResend ? std::nullopt : measureDelay(*packet, now));
    packet->m_recvTime = now;
    if (!receiver->keep(seq, packet, m_manager.isCdnP2PMode())) {
        countInvalidPacket(*packet, InvalidPacket::kTooOldToKeep);
    }
}

void PeerStreamManager::onDuplicatePacket(P2PStreamReceiver& receiver, PStreamData3& packet,
                                          Arrival arrival, u32 now) {
    if (arrival == Arrival::kLater && !packet.m_isResend) {
        countInvalidPacket(packet, InvalidPacket::kRepeatedAgain);
        return;
    }
    const u32 ssid = subStreamOf(packet);
    m_app.getVideoStatics().getVideoRecvStatics().addDuplicatedPacket();
    if (p2p::isDebugLogOn()) {
        logMessage(kLogInfo, "%s %llu recv duplicated video %llu, seq %u, ssid %u, now %u",
                   LogTag::kP2p, packet.m_streamId, packet.m_uid, packet.m_seq, ssid, now);
    }
    if (m_peerSlots.findPeer(packet.m_uid) != nullptr) {
        sampleCandidateDelay(ssid, packet.m_uid, measureDelay(packet, now));
    }
    if (receiver.wasKeptAsResend(packet.m_seq) && !packet.m_isResend) {
        noteNeedlessResend(packet, now);
        forwardPacket(receiver, packet);
    }
}

void PeerStreamManager::forwardPacket(P2PStreamReceiver& receiver, const PStreamData3& packet) {
    const u32 seq = packet.m_seq;
    if (packet.isFastAccess() || !receiver.markRequested(seq)) {
        return;
    }
    const u32 ssid = subStreamOf(packet);
    const std::set<u64> targets = collectTargets(ssid, packet.m_streamId, seq);
    if (targets.empty()) {
        return;
    }
    PP2PVideoPacket message;
    message.m_packet = packet;
    std::string uids;
    for (const u64 uid : targets) {
        sendToPeer(uid, message);
        uids += formatText("%llu ", uid);
    }
    logMessage(kLogInfo, "%s send video to peer %sseq %u, ssid %u", LogTag::kP2p, uids.c_str(), seq,
               ssid);
    m_app.getVideoStatics().getP2PStatics().addVideoSend(ssid, static_cast<u32>(targets.size()));
}

void PeerStreamManager::countInvalidPacket(const PStreamData3& packet, InvalidPacket reason) {
    m_app.getVideoStatics().getVideoRecvStatics().onRecvInvalidPacket(
        packet.m_uid, packet.m_seq, packet.m_peerIp, packet.m_peerPort, ++m_invalidPacketCount,
        static_cast<u32>(reason));
}

}  // namespace VXMediaTrans
