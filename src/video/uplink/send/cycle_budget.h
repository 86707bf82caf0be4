#pragma once

#include <algorithm>

#include "foundation/sequence.h"

namespace VXMediaTrans {

/// Shares a bandwidth out among the send cycles. What a cycle leaves goes to the next, up to 50 ms
/// worth.
class CycleBudget {
public:
    /// The bytes that may go now. The cap never keeps a packet of `nextCost` bytes back for good.
    u32 getSendFlowLimit(u32 bytesPerSecond, u32 nextCost, u32 now) const {
        const u64 earned = u64{bytesPerSecond} * intervalMs(now) / 1000;
        return static_cast<u32>(
            std::min<u64>(earned + m_remainFlow, cap(bytesPerSecond, nextCost)));
    }

    void endCycle(bool hasSent, u32 bytesLeft, u32 now) {
        if (hasSent || m_lastSendTime == 0) {
            m_lastSendTime = now;
            m_remainFlow = bytesLeft;
        }
    }

    /// True every five seconds.
    bool isZeroLogDue(u32 now) {
        if (now - m_lastLogTime <= kLogPeriodMs) {
            return false;
        }
        m_lastLogTime = now;
        return true;
    }

    void reset() { m_lastSendTime = m_remainFlow = 0; }

    u32 intervalMs(u32 now) const {
        return m_lastSendTime == 0 ? kCycleMs : stampSpan(m_lastSendTime, now);
    }
    u32 remainFlow() const { return m_remainFlow; }
    static u32 cap(u32 bytesPerSecond, u32 nextCost) {
        return std::max({static_cast<u32>(u64{bytesPerSecond} * kCapMs / 1000), kMinCap, nextCost});
    }

    static constexpr u32 kCycleMs = 10;

private:
    static constexpr u32 kCapMs = 50;
    static constexpr u32 kMinCap = 1024;
    static constexpr u32 kLogPeriodMs = 5000;

    u32 m_lastSendTime = 0;
    u32 m_remainFlow = 0;
    u32 m_lastLogTime = 0;
};

}  // namespace VXMediaTrans
