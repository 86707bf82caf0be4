/*
 * Collects video packets by sequence number and parity blocks by the first sequence number of
 * their group, and decodes the missing packets once data and parity blocks together number at
 * least the group's data count. Rebuilt packets join the received ones in m_packets, from which
 * frames() joins the payloads. Decoding is tried only when a parity packet arrives, not when a
 * late data packet does.
 */
#include "standin/proxy/frame_assembler.h"

#include <vector>

#include "foundation/fec/cauchy_codec.h"
#include "protocol/wire/packet_writer.h"

namespace VXMediaTrans::standin {
namespace {

constexpr u16 kProtectedFlags = 0x5100;

// Restores the form of the packet that the parity covers, header included, so that every copy of a
// packet gives the same block. Shorter packets are padded with zeros to the parity block's size.
// The packet is taken by value, so the stored one keeps its fields.
std::string protectedBlock(PStreamData3 packet, std::size_t blockSize) {
    packet.m_stamp = 0;
    packet.m_ext = PStreamData3::kNoSendId;
    packet.m_flags &= kProtectedFlags;
    std::string block;
    marshalToString(packet, PStreamData3::kUri, block);
    block.resize(blockSize);
    return block;
}

}  // namespace

FrameAssembler::FrameAssembler(MediaProxy& proxy) : m_proxy(proxy) {
    proxy.on<PStreamData3>([this](const Peer&, const auto& packet) { onPacket(packet); });
    proxy.on<PUplinkVideoRsFec>([this](const Peer& peer, const auto& parity) {
        const std::vector<PStreamData3> rebuilt = onParity(parity);
        if (m_passesRebuiltOn) {
            // onParity() has released m_lock by now; dispatch() leads back into onPacket(), which
            // takes it again.
            for (const PStreamData3& packet : rebuilt) {
                m_proxy.dispatch(peer, packet);
            }
        }
    });
}

void FrameAssembler::onPacket(const PStreamData3& packet) {
    if (packet.m_streamGroupId.isVideo() && !(m_ignoresResends && packet.isRetransmission())) {
        const std::lock_guard lock(m_lock);
        // The first copy of a packet stays; duplicates change nothing.
        m_packets.try_emplace(packet.m_seq, packet);
    }
}

std::vector<PStreamData3> FrameAssembler::onParity(const PUplinkVideoRsFec& parity) {
    ++m_parityPackets;
    m_parityBytes += parity.m_parityBlock.size();
    const std::lock_guard lock(m_lock);
    auto& parityBlocks = m_parity[parity.m_firstSeq];
    parityBlocks[parity.m_index] = parity.m_parityBlock;

    const std::size_t blockSize = parity.m_parityBlock.size();
    std::map<u8, std::string> blocks;
    for (u8 row = 0; row < parity.m_dataCount; ++row) {
        // A group's packets are two sequence numbers apart: first 100 with a data count of 4 means
        // 100, 102, 104 and 106.
        if (const auto found = m_packets.find(parity.m_firstSeq + 2 * row);
            found != m_packets.end()) {
            blocks[row] = protectedBlock(found->second, blockSize);
        }
    }
    const std::size_t received = blocks.size();
    // Either nothing is missing or too little came. With a data count of 4 and 3 packets received,
    // one parity block is enough.
    if (received == parity.m_dataCount || received + parityBlocks.size() < parity.m_dataCount) {
        return {};
    }
    // Parity indexes must lie past the data rows: insert() skips a key already taken, and the loop
    // below expects the parity blocks right after the received ones. These are copies, so m_parity
    // survives the decoding.
    blocks.insert(parityBlocks.begin(), parityBlocks.end());
    std::vector<CauchyBlock> rows;
    for (auto& [row, block] : blocks) {
        rows.push_back({reinterpret_cast<u8*>(block.data()), row});
    }
    if (cauchy_256_decode(parity.m_dataCount, parity.m_parityCount, rows.data(),
                          static_cast<int>(blockSize)) != 0) {
        return {};
    }
    std::vector<PStreamData3> rebuilt;
    // The decoder works in place, so the rows that held parity now hold the missing data blocks.
    for (std::size_t i = received; i < parity.m_dataCount; ++i) {
        const std::string_view frame(reinterpret_cast<const char*>(rows[i].m_data), blockSize);
        Unpack body(frame.substr(PacketWriter::headerSize()));
        PStreamData3 packet;
        packet.unmarshal(body);
        if (!body.hasError() && m_packets.try_emplace(packet.m_seq, packet).second) {
            ++m_rebuiltPackets;
            rebuilt.push_back(packet);
        }
    }
    return rebuilt;
}

std::map<u32, std::string> FrameAssembler::frames() const {
    const std::lock_guard lock(m_lock);
    std::map<u32, std::string> frames;
    std::map<u32, u32> missingPackets;
    for (const auto& [seq, packet] : m_packets) {
        frames[packet.m_frameId] += packet.m_payload;
        // Starts at the frame's packet count and loses one per packet, so a frame of 3 packets
        // reaches 0, and counts as complete, at its third.
        --missingPackets.try_emplace(packet.m_frameId, packet.m_packetCount).first->second;
    }
    std::erase_if(frames, [&](const auto& frame) { return missingPackets[frame.first] != 0; });
    return frames;
}

}  // namespace VXMediaTrans::standin
