/*
 * Routes the packets and parities of each speaker to the XOR block that covers them.
 * ReceiverFECBlockMap picks the speaker's manager, which halves the sequence number and finds,
 * makes or reuses a block in blockFor. Only a parity creates a manager, as it brings the geometry;
 * packets of a speaker without one are dropped.
 */
#include "audio/fec/receiver_fec_block_map.h"

#include <algorithm>

#include "foundation/host.h"
#include "foundation/map_lookup.h"
#include "foundation/sequence.h"
#include "protocol/messages/voice_repair.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxAgeMs = 300;

}  // namespace

void ReceiverFECBlockManager::setParams(u32 rows, u32 cols) {
    if (rows != m_rows || cols != m_cols) {
        m_rows = rows;
        m_cols = cols;
        // A block's rows and columns are constant, so existing blocks cannot take on the new
        // geometry.
        clearBlocks();
    }
}

void ReceiverFECBlockManager::onPacket(RebuiltPackets& rebuilt, u32 seq, std::string_view packet) {
    // Blocks need numbers that step by 1: wire numbers 100 and 102 become 50 and 51.
    blockFor(seq / 2).onPacket(rebuilt, seq / 2, packet);
}

bool ReceiverFECBlockManager::onFecData(RebuiltPackets& rebuilt, u8 type, u32 seq,
                                        std::string_view parity) {
    return blockFor(seq / 2).onFecData(rebuilt, type, seq / 2, parity);
}

ReceiverFECBlock& ReceiverFECBlockManager::blockFor(u32 number) {
    // Blocks of 3 rows and 4 columns start at multiples of 12, so number 30 has base 24.
    const u32 base = number - number % (m_rows * m_cols);
    if (const auto found = std::ranges::find(m_blocks, base, &ReceiverFECBlock::getBase);
        found != m_blocks.end()) {
        return **found;
    }
    if (m_blocks.size() < kMaxBlocks) {
        return *m_blocks.emplace_back(std::make_unique<ReceiverFECBlock>(m_rows, m_cols, base));
    }
    // With bases 0, 12 and 24 held, number 36 takes over the block at 0, whose packets are
    // discarded.
    ReceiverFECBlock& oldest = **std::ranges::min_element(m_blocks, {}, &ReceiverFECBlock::getBase);
    oldest.reset(base);
    return oldest;
}

void ReceiverFECBlockMap::onPacket(RebuiltPackets& rebuilt, u32 speaker, u32 seq,
                                   std::string_view packet) {
    if (auto* manager = findValue(m_managers, speaker)) {
        manager->onPacket(rebuilt, seq, packet);
    }
}

bool ReceiverFECBlockMap::onFecData(RebuiltPackets& rebuilt, u32 speaker,
                                    const XorFecGeometry& geometry, u32 seq,
                                    std::string_view parity) {
    // Turned away before a manager can take them, because blockFor divides by rows times columns.
    if (geometry.m_rows == 0 || geometry.m_cols == 0) {
        return false;
    }
    ReceiverFECBlockManager* manager = findValue(m_managers, speaker);
    if (manager == nullptr) {
        manager = &addSpeaker(speaker, geometry);
    } else if (geometry.m_reset) {
        manager->clearBlocks();
    } else {
        manager->setParams(geometry.m_rows, geometry.m_cols);
    }
    return manager->onFecData(rebuilt, geometry.m_parityType, seq, parity);
}

ReceiverFECBlockManager& ReceiverFECBlockMap::addSpeaker(u32 speaker,
                                                         const XorFecGeometry& geometry) {
    // Age counts from when a speaker was added, not from its last packet, and is checked only when
    // another is added.
    const u32 now = host::lastTickCount();
    std::erase_if(m_managers, [now](const auto& entry) {
        return seqNewer(now, entry.second.getCreationTime() + kMaxAgeMs);
    });
    return m_managers.try_emplace(speaker, geometry.m_rows, geometry.m_cols, now).first->second;
}

}  // namespace VXMediaTrans
