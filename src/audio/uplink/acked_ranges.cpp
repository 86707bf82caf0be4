#include "audio/uplink/acked_ranges.h"

#include "protocol/messages/stream_data.h"

namespace VXMediaTrans {
namespace {

/// Whether the packet that lies so many before the acknowledged one has arrived.
bool hasArrived(const PStreamDataAck3& ack, u32 packetsBack) {
    constexpr u32 kRecentBits = 8;
    const u64 bits = packetsBack > kRecentBits ? ack.m_status64 >> (packetsBack - kRecentBits - 1)
                                               : u64{ack.m_statusL} >> (packetsBack - 1);
    return (bits & 1) != 0;
}

void append(std::vector<AckedRange>& ranges, u32 seq) {
    if (!ranges.empty() && ranges.back().m_last + 2 == seq) {
        ranges.back().m_last = seq;
    } else {
        ranges.push_back({seq, seq});
    }
}

}  // namespace

std::vector<AckedRange> collectAckedRanges(const PStreamDataAck3& ack) {
    std::vector<AckedRange> ranges;
    for (u32 distance = kAckBitmapSpan; distance > 0; distance -= 2) {
        if (distance < ack.m_seqNum && hasArrived(ack, distance / 2)) {
            append(ranges, ack.m_seqNum - distance);
        }
    }
    append(ranges, ack.m_seqNum);
    return ranges;
}

}  // namespace VXMediaTrans
