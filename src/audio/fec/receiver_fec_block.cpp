/*
 * Rebuilds lost packets from XOR parities over a grid of rows and columns. Packets and parities
 * are stored by slot and line, and an arrival tries the lines it touches through recover, which
 * needs the parity and exactly one missing packet. recoverRow and recoverColumn then call each
 * other on the crossing line, so one arrival can rebuild several packets.
 */
#include "audio/fec/receiver_fec_block.h"

#include <algorithm>
#include <functional>

#include "foundation/byte_io.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioFec;
constexpr size_t kLengthBytes = 2;

// Shorter packets count as padded with zeros, and adding a packet twice cancels it. A 300-byte
// packet mixes 0x01 and 0x2C into the length bytes; an empty one changes nothing.
void accumulate(std::string& parity, std::string_view packet) {
    parity.resize(std::max(parity.size(), kLengthBytes + packet.size()));
    parity[0] ^= static_cast<char>(packet.size() >> 8);
    parity[1] ^= static_cast<char>(packet.size());
    const auto body = parity.begin() + kLengthBytes;
    std::transform(packet.begin(), packet.end(), body, body, std::bit_xor<char>());
}

}  // namespace

ReceiverFECBlock::ReceiverFECBlock(u32 rows, u32 cols, u32 base)
    : m_rows(rows),
      m_cols(cols),
      m_base(base),
      m_packets(size_t{rows} * cols),
      m_rowParities(rows),
      m_columnParities(cols) {}

// The strings are emptied but stay in place, since the vectors' sizes must keep matching the
// constant rows and columns.
void ReceiverFECBlock::reset(u32 base) {
    m_base = base;
    for (auto* strings : {&m_packets, &m_rowParities, &m_columnParities}) {
        for (std::string& bytes : *strings) {
            bytes.clear();
        }
    }
}

void ReceiverFECBlock::onPacket(RebuiltPackets& rebuilt, u32 number, std::string_view packet) {
    if (m_cols <= 1) {
        if (m_logLimit.pass()) {
            logMessage(kLogInfo, "%s ReceiverFECBlock::onPacket col %u row %u", kTag, m_cols,
                       m_rows);
        }
        return;
    }
    // With base 24 and 4 columns, number 30 is slot 6, in row 1 and column 2. A number outside the
    // block would index past the vector.
    const u32 slot = number - m_base;
    // A duplicate, or the late original of a rebuilt packet, leaves the slot as it is.
    if (m_packets[slot].empty()) {
        m_packets[slot] = packet.substr(0, static_cast<u16>(packet.size()));
    }
    recoverRow(rebuilt, slot / m_cols);
    recoverColumn(rebuilt, slot % m_cols);
}

bool ReceiverFECBlock::onFecData(RebuiltPackets& rebuilt, u8 type, u32 number,
                                 std::string_view parity) {
    if (parity.size() <= kLengthBytes) {
        if (m_logLimit.pass()) {
            logMessage(kLogInfo, "%s ReceiverFECBlock::onFecData FEC data is too small.", kTag);
        }
        return false;
    }
    if (m_cols <= 1) {
        if (m_logLimit.pass()) {
            logMessage(kLogInfo, "%s ReceiverFECBlock::onFecData col %u row %u", kTag, m_cols,
                       m_rows);
        }
        return false;
    }
    // No gap is reported while m_highestParity is 0. After 40, number 41 gives none and 42 does.
    const bool gap = m_highestParity != 0 && m_highestParity + 1 < number;
    m_highestParity = std::max(m_highestParity, number);

    const u32 slot = number - m_base;
    if (type == kRowParity) {
        m_rowParities[slot / m_cols] = parity;
        recoverRow(rebuilt, slot / m_cols);
    } else if (type == kColumnParity && m_rows > 1) {
        m_columnParities[slot % m_cols] = parity;
        recoverColumn(rebuilt, slot % m_cols);
    }
    return gap;
}

void ReceiverFECBlock::recoverRow(RebuiltPackets& rebuilt, u32 row) {
    if (const auto slot = recover({row * m_cols, 1, m_cols}, m_rowParities[row])) {
        rebuilt.push_back(m_packets[*slot]);
        recoverColumn(rebuilt, *slot % m_cols);
    }
}

void ReceiverFECBlock::recoverColumn(RebuiltPackets& rebuilt, u32 column) {
    if (const auto slot = recover({column, m_cols, m_rows}, m_columnParities[column])) {
        rebuilt.push_back(m_packets[*slot]);
        recoverRow(rebuilt, *slot / m_cols);
    }
}

// In a block of 3 rows and 4 columns, row 1 is {4, 1, 4}, slots 4 to 7, and column 2 is {2, 4, 3},
// slots 2, 6 and 10.
std::optional<u32> ReceiverFECBlock::recover(const Line& line, const std::string& parity) {
    const u32 end = line.m_first + line.m_count * line.m_stride;
    u32 missingCount = 0;
    u32 missingSlot = 0;
    for (u32 slot = line.m_first; slot < end; slot += line.m_stride) {
        if (m_packets[slot].empty()) {
            ++missingCount;
            missingSlot = slot;
        }
    }
    if (parity.empty() || missingCount != 1) {
        return std::nullopt;
    }

    // Taking the present packets out of the parity leaves the length and bytes of the missing one,
    // whose own empty slot adds nothing.
    std::string remainder = parity;
    for (u32 slot = line.m_first; slot < end; slot += line.m_stride) {
        accumulate(remainder, m_packets[slot]);
    }
    ByteReader reader(remainder);
    const std::string_view packet = reader.readText(reader.readBe<u16>());
    if (!reader.ok()) {
        logMessage(kLogInfo, "%s Not enough data when extracting from FEC.", kTag);
    }
    // Only a filled slot lets the row and the column stop calling each other.
    if (packet.empty()) {
        return std::nullopt;
    }
    m_packets[missingSlot] = packet;
    return missingSlot;
}

}  // namespace VXMediaTrans
