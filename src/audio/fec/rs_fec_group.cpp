/*
 * Collects the sources and recovery blocks of one Reed-Solomon group and rebuilds the missing
 * packets. setupBlock must come first: it lists the expected sequence numbers and fills in packets
 * already received. addSource and addRecoveryBlock then add one item at a time and call fecDecode,
 * which acts when both kinds together reach the source count. That closes the group until the next
 * setup, whether or not decoding succeeds.
 */
#include "audio/fec/rs_fec_group.h"

#include "audio/fec/rs_fec_block.h"
#include "foundation/byte_io.h"
#include "foundation/fec/cauchy_codec.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "protocol/messages/voice_repair.h"

namespace VXMediaTrans {
namespace {

/// Where a stream packet, behind its uri and result code, has its sequence number.
constexpr size_t kSeqOffset = 32;

/// 0 when the bytes are too few.
u32 numberAt(std::string_view bytes, size_t offset) {
    ByteReader reader(bytes);
    reader.skip(offset);
    return reader.readLe<u32>();
}

std::vector<u32> announcedSeqs(const PVeXaMediaRsFEC& message) {
    std::vector<u32> seqs;
    // An empty list, also the result of an unknown sequence type, leaves m_sources empty, so
    // extractPacket hands out nothing.
    if (message.m_offsets.size() != message.m_sourceCount) {
        return seqs;
    }
    // With first number 100 and offsets 0, 1, 3, offsets from the first give 100, 101, 103 and
    // offsets from the previous give 100, 101, 104.
    u32 previous = message.m_firstSeq;
    for (const u8 offset : message.m_offsets) {
        if (message.m_seqType == PVeXaMediaRsFEC::kOffsetsFromFirst) {
            seqs.push_back(message.m_firstSeq + offset);
        } else if (message.m_seqType == PVeXaMediaRsFEC::kOffsetsFromPrevious) {
            previous += offset;
            seqs.push_back(previous);
        }
    }
    return seqs;
}

}  // namespace

RsFecGroup::Shape RsFecGroup::shapeOf(const PVeXaMediaRsFEC& message) {
    return {message.m_sourceCount, message.m_recoveryCount, message.m_firstSeq,
            static_cast<u32>(message.m_block.size()), message.m_setupValue};
}

void RsFecGroup::setupBlock(const PVeXaMediaRsFEC& message, const PacketsBySeq& received,
                            bool resent, u32 now) {
    *this = {};
    m_shape = shapeOf(message);
    m_seqType = message.m_seqType;
    m_setupTime = now;
    m_resent = resent;
    for (const u32 seq : announcedSeqs(message)) {
        // An empty string stands for a source still missing. A number announced twice is counted
        // once.
        const auto [source, isNew] = m_sources.try_emplace(seq, valueOr(received, seq));
        if (isNew && !source->second.empty()) {
            ++m_sourcesReceived;
        }
    }
}

void RsFecGroup::addSource(RebuiltPackets& rebuilt, u32 seq, std::string_view packet,
                           bool& resent) {
    std::string* source = m_closed ? nullptr : findValue(m_sources, seq);
    // A repeat must not raise the count, and an empty packet would still look missing.
    if (source == nullptr || !source->empty() || packet.empty()) {
        return;
    }
    *source = packet;
    ++m_sourcesReceived;
    m_resent = m_resent || resent;
    fecDecode(rebuilt, resent);
}

void RsFecGroup::addRecoveryBlock(RebuiltPackets& rebuilt, const PVeXaMediaRsFEC& message,
                                  bool& resent) {
    if (!m_closed && m_recoveryBlocks.try_emplace(message.m_index, message.m_block).second) {
        fecDecode(rebuilt, resent);
    }
}

void RsFecGroup::fecDecode(RebuiltPackets& rebuilt, bool& resent) {
    // Any mix will do: of 10 sources, 8 are enough together with 2 recovery blocks.
    if (m_sourcesReceived + m_recoveryBlocks.size() < m_shape.m_sourceCount) {
        return;
    }
    // Set before decoding, which alters the stored sources and blocks, so that nothing is added to
    // them or decoded again afterwards.
    m_closed = true;
    if (m_sourcesReceived == m_shape.m_sourceCount || !decodeInPlace()) {
        return;
    }
    // The decoder has written the rebuilt sources over the recovery blocks.
    for (const auto& [index, block] : m_recoveryBlocks) {
        extractPacket(rebuilt, block);
    }
    resent = m_resent;
}

bool RsFecGroup::decodeInPlace() {
    std::vector<CauchyBlock> blocks;
    u8 row = 0;
    for (auto& [seq, source] : m_sources) {
        // The length prefix must fit too: a 300-byte packet needs blocks of at least 304 bytes.
        if (source.size() + kRsFecPrefixBytes > m_shape.m_blockBytes) {
            return false;
        }
        if (!source.empty()) {
            source = makeRsFecBlock(source, m_shape.m_blockBytes);
            blocks.push_back({blockData(source), row});
        }
        // Missing sources use up a row as well: with 100, 101 and 103 expected and 101 missing,
        // rows 0 and 2 are passed.
        ++row;
    }
    for (auto& [index, block] : m_recoveryBlocks) {
        // Rows below the source count stand for sources, so a recovery block may not claim one.
        if (index < m_shape.m_sourceCount) {
            return false;
        }
        blocks.push_back({blockData(block), index});
    }
    return blocks.size() == m_shape.m_sourceCount &&
           cauchy_256_decode(static_cast<int>(m_shape.m_sourceCount),
                             static_cast<int>(m_shape.m_recoveryCount), blocks.data(),
                             static_cast<int>(m_shape.m_blockBytes)) == 0;
}

void RsFecGroup::extractPacket(RebuiltPackets& rebuilt, const std::string& block) const {
    ByteReader reader(block);
    // The stored length counts its own 4 bytes, so 304 means a packet of 300.
    const std::string_view packet = reader.readText(reader.readLe<u32>() - kRsFecPrefixBytes);
    if (packet.size() < kSeqOffset + sizeof(u32)) {
        return;
    }
    const u32 seq = numberAt(packet, kSeqOffset);
    // A number that was not announced for this group is logged instead of being handed out as a
    // packet.
    if (m_sources.contains(seq)) {
        rebuilt.emplace_back(packet);
    } else {
        logForeignPacket(numberAt(packet, 0), seq);
    }
}

// By now the present sources carry their 4-byte length prefix, so the logged offset counts from
// that prefix. Missing sources print 0.
void RsFecGroup::logForeignPacket(u32 uri, u32 seq) const {
    constexpr size_t kLoggedOffset = 8;
    std::string seqs;
    for (const auto& [number, source] : m_sources) {
        seqs += std::to_string(numberAt(source, kLoggedOffset)) + ' ';
    }
    logMessage(kLogInfo,
               "%s rsfec bad recovered uri:%u seq: %u seqType:%u srcCount: %u %u %u %u, "
               "startSeq:%u seqs:%s",
               LogTag::kAudioRsFec, uri, seq, m_seqType, m_sourcesReceived,
               static_cast<u32>(m_recoveryBlocks.size()), m_shape.m_sourceCount,
               m_shape.m_recoveryCount, m_shape.m_firstSeq, seqs.c_str());
}

}  // namespace VXMediaTrans
