#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vxmediatrans/types.h>

#include "audio/fec/rebuilt_packets.h"
#include "foundation/counters.h"

namespace VXMediaTrans {

/// Rows by columns of consecutive packets with their XOR parities. A packet is rebuilt when it is
/// the only one missing from a row or a column, which may in turn complete the crossing line.
///
/// A parity covers each packet's length, 16 bits big-endian, followed by its bytes. Numbers here
/// step by 1 and must lie within the block.
class ReceiverFECBlock {
public:
    static constexpr u8 kRowParity = 0;
    static constexpr u8 kColumnParity = 1;

    ReceiverFECBlock(u32 rows, u32 cols, u32 base);

    u32 getBase() const { return m_base; }
    /// Empties the block and moves it.
    void reset(u32 base);

    void onPacket(RebuiltPackets& rebuilt, u32 number, std::string_view packet);
    /// `number` is that of any packet of the protected line. True when parities were skipped.
    bool onFecData(RebuiltPackets& rebuilt, u8 type, u32 number, std::string_view parity);

private:
    static constexpr u32 kLogPeriod = 1024;

    /// The slots of a row or a column.
    struct Line {
        u32 m_first;
        u32 m_stride;
        u32 m_count;
    };

    void recoverRow(RebuiltPackets& rebuilt, u32 row);
    void recoverColumn(RebuiltPackets& rebuilt, u32 column);
    /// The slot that was filled, if any.
    std::optional<u32> recover(const Line& line, const std::string& parity);

    const u32 m_rows;
    const u32 m_cols;
    u32 m_base;
    // An empty string is a missing packet or parity.
    std::vector<std::string> m_packets;
    std::vector<std::string> m_rowParities;
    std::vector<std::string> m_columnParities;
    u32 m_highestParity = 0;
    EveryNth m_logLimit{kLogPeriod};
};

}  // namespace VXMediaTrans
