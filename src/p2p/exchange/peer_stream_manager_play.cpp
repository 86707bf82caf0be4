// The way from the peer stream manager to the players of video, audio and signal messages.

#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/receive_context.h"
#include "foundation/map_lookup.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/p2p_manager.h"
#include "protocol/messages/slice.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

/// The key, in a slice's extension map, of the time at which the CDN sent it.
constexpr u8 kSendStampKey = 3;

}  // namespace

void PeerStreamManager::playSlice(const Slice& slice, u32 now) {
    SubscribeManager& downlink = m_app.getSubscribeManager();
    switch (slice.m_kind) {
        case SliceKind::kVideo:
            downlink.addP2PCdnVideoPacket(m_streamId, slice, now);
            break;
        case SliceKind::kAudio:
            audioRecv::packetHandler().onVoicePCDNP2PStreamData2(slice);
            break;
        case SliceKind::kFlac:
            downlink.addP2PCdnFlacPacket(m_streamId, slice, now);
            break;
        case SliceKind::kNewCommon:
            downlink.handleMixAudioVolume(m_streamId, m_manager.getAnchorUid(m_streamId),
                                          slice.m_payload);
            break;
        case SliceKind::kNewFrame:
            downlink.addP2PCdnSignalStreamPacket(m_streamId, slice, now);
            break;
        default:
            break;
    }
}

void PeerStreamManager::playPacket(PStreamData3& packet, u32 now) {
    m_app.getSubscribeManager().onRecvP2PCdnPacket(packet, now);
}

void PeerStreamManager::noteNeedlessResend(const PStreamData3& packet, u32 now) {
    m_app.getSubscribeManager().onP2PCdnPacketInterval(packet, now);
}

std::optional<u32> PeerStreamManager::measureDelay(const Slice& slice) {
    const u32* sendStamp = findValue(slice.m_extMap, kSendStampKey);
    if (sendStamp == nullptr) {
        return std::nullopt;
    }
    SubscribeManager::SliceSync sync;
    sync.m_streamId = m_streamId;
    sync.m_sliceSeq = slice.m_sliceSeq;
    sync.m_senderUid = slice.m_uid;
    sync.m_sendStamp = *sendStamp;
    m_manager.getServerTime(m_streamId, sync.m_localTime, sync.m_serverTime);
    return m_app.getSubscribeManager().calcSliceSyncDelay(sync);
}

std::optional<u32> PeerStreamManager::measureDelay(const PStreamData3& packet, u32 now) {
    return m_app.getSubscribeManager().calcP2PPacketDelay(m_streamId, packet.m_uid, packet.m_seq,
                                                          packet.m_stamp, now);
}

}  // namespace VXMediaTrans
