/*
 * Remembers which packets of each stream group have come and answers each packet with bitmaps of
 * the 72 before it. When measuring is on, it also keeps a running account for each sender, whose
 * last completed figures go into the answer. The measuring has to look at a packet before its seq
 * is recorded, as it compares it with the newest one known.
 */
#include "standin/proxy/ack_service.h"

#include "foundation/sequence.h"
#include "foundation/text/time_text.h"
#include "protocol/messages/video_stream.h"

namespace VXMediaTrans::standin {
namespace {

constexpr std::size_t kKeptSeqs = 8192;
constexpr u32 kRecentBits = 8;
constexpr u32 kOlderBits = 64;
constexpr u64 kMeasureMs = 1000;
constexpr u64 kHeadroomPercent = 125;
constexpr u32 kLossScale = 10000;
/// A presenter numbers its packets two apart.
constexpr u32 kSeqStep = 2;

// Bit 0 stands for seq - 2, bit 1 for seq - 4 and so on; seq itself has no bit. With 98 and 94
// received, seq 100 gives binary 101.
u64 bitmapBefore(const std::set<u32>& received, u32 seq, u32 bits) {
    u64 bitmap = 0;
    if (seq <= kSeqStep * bits) {
        // Some of the bits are of seqs before the wrap, at the far end of the set.
        for (u32 bit = 0; bit < bits; ++bit) {
            // The subtraction wraps as well: for seq 4, bit 2 looks up 4294967294.
            bitmap |= u64{received.contains(seq - kSeqStep * (bit + 1))} << bit;
        }
        return bitmap;
    }
    // One walk back from the packet, as each packet that comes costs this: a lookup for each bit
    // took much of a busy proxy's time.
    for (auto kept = received.lower_bound(seq); kept != received.begin();) {
        const u32 distance = seq - *--kept;
        // The set is ordered, so everything further back is out of reach too.
        if (distance > kSeqStep * bits) {
            break;
        }
        if (distance % kSeqStep == 0) {
            bitmap |= u64{1} << (distance / kSeqStep - 1);
        }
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

const AckService::Measure& AckService::measure(const Peer& peer, const PStreamData3& packet) {
    const std::set<u32>& received = m_received[packet.m_streamGroupId];
    // For a group's first packet this pretends that the one before it came, so nothing counts as
    // missed.
    const u32 newest = received.empty() ? packet.m_seq - kSeqStep : *received.rbegin();
    Measure& measure = m_measured[peer];
    if (seqNewer(packet.m_seq, newest)) {
        // After 100, packet 106 adds 2 missed, for 102 and 104. If those come later they are not
        // newer, and the count stays.
        measure.missed += (packet.m_seq - newest) / kSeqStep - 1;
        ++measure.inOrder;
    }
    measure.bytes += packet.m_payload.size();
    const u64 nowMs = unixTimeMs();
    if (measure.startMs == 0) {
        measure.startMs = nowMs;
    } else if (const u64 elapsedMs = nowMs - measure.startMs; elapsedMs >= kMeasureMs) {
        // Bits per millisecond are kbps: 125000 bytes in 1000 ms are 1000 kbps, reported as 1250.
        measure.bandwidthKbps =
            static_cast<u32>(measure.bytes * 8 * kHeadroomPercent / 100 / elapsedMs);
        // A second that brought only resends says nothing new about the loss.
        if (const u32 counted = measure.inOrder + measure.missed; counted != 0) {
            // 5 missed and 95 in order give 500, which is 5%.
            measure.lossRate = measure.missed * kLossScale / counted;
        }
        // The packet that ends a period belongs to it, and the next starts empty. The figures
        // carry over, and are 0 until a sender's first period ends.
        measure = {
            .startMs = nowMs, .bandwidthKbps = measure.bandwidthKbps, .lossRate = measure.lossRate};
    }
    return measure;
}

void AckService::onPacket(const Peer& peer, const PStreamData3& packet) {
    const Measure* measured = m_measures ? &measure(peer, packet) : nullptr;
    std::set<u32>& received = m_received[packet.m_streamGroupId];
    received.insert(packet.m_seq);
    if (received.size() > kKeptSeqs) {
        received.erase(received.begin());
    }
    // Checked after the seq is recorded, so once acknowledgements resume, their bitmaps include
    // packets that came during the silence.
    if (m_silent) {
        return;
    }
    PStreamDataAck3 ack;
    ack.m_streamGroupId = packet.m_streamGroupId;
    ack.m_seqNum = packet.m_seq;
    ack.m_stampc = packet.m_stamp;
    ack.m_statusL = static_cast<u8>(bitmapBefore(received, packet.m_seq, kRecentBits));
    // Starts where the first bitmap ends: for seq 200, that one covers 198 to 184 and this one 182
    // to 56.
    ack.m_status64 = bitmapBefore(received, packet.m_seq - kSeqStep * kRecentBits, kOlderBits);
    if (measured != nullptr) {
        ack.m_serverBandwidthKbps = measured->bandwidthKbps;
        ack.m_serverLossRate = measured->lossRate;
    } else if (const u32 bandwidthKbps = m_bandwidthKbps; bandwidthKbps != 0) {
        // Uses the copy taken in the condition, so another thread setting 0 in between cannot
        // change what was tested.
        ack.m_serverBandwidthKbps = bandwidthKbps;
        ack.m_serverLossRate = m_lossRate;
    }
    m_proxy.send(peer, ack);
}

}  // namespace VXMediaTrans::standin
