#pragma once

#include <atomic>

#include <vxmediatrans/types.h>

#include "foundation/counters.h"

namespace VXMediaTrans {

/// How many bytes per second one of several links should carry, and how much of that is used in
/// the current second. A slow link gets less, and so does one whose packets go unacknowledged.
/// Any thread may call; onSecond() belongs to the transport thread.
class SendBudget {
public:
    static constexpr u32 kMinBytesPerSecond = 62500;

    /// For a link that has the uplink to itself.
    void set(u32 bytesPerSecond) { m_bytesPerSecond = bytesPerSecond; }
    /// For one link among several: lowers the rate by the link's quality.
    void setWeighted(u32 bytesPerSecond, u32 srttMs);
    u32 get() const { return m_bytesPerSecond; }
    /// 1 when nothing has been sent in this second, negative when the budget is overdrawn.
    double freeShare() const;

    void countBytes(u32 bytes) { m_bytes.add(bytes); }
    void countUdpPacket() { m_udpSent.add(); }
    void countUdpAck() { m_udpAcked.add(); }
    void onSecond();

private:
    std::atomic<u32> m_bytesPerSecond = 0;
    std::atomic<u32> m_divisor = 1;
    TakeCounter<> m_bytes;
    TakeCounter<> m_udpSent;
    TakeCounter<> m_udpAcked;
};

}  // namespace VXMediaTrans
