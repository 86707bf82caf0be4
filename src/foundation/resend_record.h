#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The pooled resend timer of one packet. On an uplink it counts sends of the packet, on a downlink
/// requests for it. Times are module-clock milliseconds; each queue uses the fields it needs.
struct ResendRecord {
    static constexpr u8 kNoReason = 255;

    u32 m_seq = 0;
    u32 m_firstTime = 0;      ///< First send or request.
    u32 m_lastTime = 0;       ///< Start of the current wait.
    u32 m_interval = 0;       ///< Length of the current wait.
    u32 m_lossTime = 0;       ///< Video downlink: when the loss was found.
    u32 m_aliveStart = 0;     ///< Video downlink: start of the period in which the record may live.
    u32 m_linkId = 0;         ///< Video uplink: the link that carried the packet.
    u8 m_times = 0;           ///< Sends or requests so far.
    u8 m_reason = kNoReason;  ///< Audio uplink: why the packet is due.
    u8 m_nakKind = 0;         ///< Audio downlink: how the packet is asked for.
    bool m_sent = false;      ///< Audio downlink: a request has gone out.
    bool m_pulledIn = false;  ///< The current wait has been shortened already.
    bool m_fastAccess = false;
    bool m_serverHasPacket = false;
    bool m_doubled = false;  ///< Video downlink: each further request goes out twice.

    u32 dueTime() const { return m_lastTime + m_interval; }
    void reset() { *this = {}; }
};

}  // namespace VXMediaTrans
