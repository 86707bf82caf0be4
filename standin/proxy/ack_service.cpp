#include "standin/proxy/ack_service.h"

#include "protocol/messages/video_stream.h"

namespace VXMediaTrans::standin {
namespace {

constexpr std::size_t kKeptSeqs = 8192;
constexpr u32 kRecentBits = 8;
constexpr u32 kOlderBits = 64;

u64 bitmapBefore(const std::set<u32>& received, u32 seq, u32 bits) {
    u64 bitmap = 0;
    for (u32 bit = 0; bit < bits; ++bit) {
        bitmap |= u64{received.contains(seq - 2 * (bit + 1))} << bit;
    }
    return bitmap;
}

}  // namespace

AckService::AckService(MediaProxy& proxy) : m_proxy(proxy) {
    proxy.on<PStreamData3>(std::bind_front(&AckService::onPacket, this));
    proxy.on<PStopStream3>(
        [this](const Peer&, const auto& stop) { m_received.erase(stop.m_streamGroupId); });
}

PVideoConfig AckService::bitmapAckConfig(u32 appId) {
    constexpr u16 kSwitchesKey = 90;
    constexpr u32 kBandwidthEstimationBit = 1 << 16;
    constexpr u16 kEstimationModeKey = 206;
    PVideoConfig config;
    config.m_appId = appId;
    config.m_streamCodecType = PVideoConfig::kFirstVideoCodecType;
    config.m_config = {{kSwitchesKey, kBandwidthEstimationBit}, {kEstimationModeKey, 0}};
    return config;
}

void AckService::onPacket(const Peer& peer, const PStreamData3& packet) {
    std::set<u32>& received = m_received[packet.m_streamGroupId];
    received.insert(packet.m_seq);
    if (received.size() > kKeptSeqs) {
        received.erase(received.begin());
    }
    if (m_silent) {
        return;
    }
    PStreamDataAck3 ack;
    ack.m_streamGroupId = packet.m_streamGroupId;
    ack.m_seqNum = packet.m_seq;
    ack.m_stampc = packet.m_stamp;
    ack.m_statusL = static_cast<u8>(bitmapBefore(received, packet.m_seq, kRecentBits));
    ack.m_status64 = bitmapBefore(received, packet.m_seq - 2 * kRecentBits, kOlderBits);
    if (const u32 bandwidthKbps = m_bandwidthKbps; bandwidthKbps != 0) {
        ack.m_serverBandwidthKbps = bandwidthKbps;
        ack.m_serverLossRate = m_lossRate;
    }
    m_proxy.send(peer, ack);
}

}  // namespace VXMediaTrans::standin
