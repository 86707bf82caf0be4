#pragma once

#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include <vxmediatrans/types.h>

#include "audio/fec/rebuilt_packets.h"
#include "audio/fec/receiver_fec_block.h"

namespace VXMediaTrans {

struct XorFecGeometry;

/// The last three XOR blocks of one speaker. It takes sequence numbers as they are on the wire.
class ReceiverFECBlockManager {
public:
    /// Neither rows nor columns may be 0.
    ReceiverFECBlockManager(u32 rows, u32 cols, u32 now)
        : m_rows(rows), m_cols(cols), m_creationTime(now) {}

    u32 getCreationTime() const { return m_creationTime; }
    /// Another geometry drops the blocks.
    void setParams(u32 rows, u32 cols);
    void clearBlocks() { m_blocks.clear(); }

    void onPacket(RebuiltPackets& rebuilt, u32 seq, std::string_view packet);
    bool onFecData(RebuiltPackets& rebuilt, u8 type, u32 seq, std::string_view parity);

private:
    static constexpr size_t kMaxBlocks = 3;

    ReceiverFECBlock& blockFor(u32 number);

    u32 m_rows;
    u32 m_cols;
    const u32 m_creationTime;
    std::vector<std::unique_ptr<ReceiverFECBlock>> m_blocks;
};

/// The XOR FEC receiver of all speakers. A speaker's packets are kept from the first parity on.
/// It has no lock: its owner calls from the transport thread.
class ReceiverFECBlockMap {
public:
    bool hasSpeaker(u32 speaker) const { return m_managers.contains(speaker); }
    void onPacket(RebuiltPackets& rebuilt, u32 speaker, u32 seq, std::string_view packet);
    /// True when earlier parities were skipped.
    bool onFecData(RebuiltPackets& rebuilt, u32 speaker, const XorFecGeometry& geometry, u32 seq,
                   std::string_view parity);
    void clear() { m_managers.clear(); }

private:
    ReceiverFECBlockManager& addSpeaker(u32 speaker, const XorFecGeometry& geometry);

    std::map<u32, ReceiverFECBlockManager> m_managers;
};

}  // namespace VXMediaTrans
