#pragma once

#include <deque>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// What a publisher has really sent in the last seconds, and how long its packets took to be
/// acknowledged. The publisher's lock guards it.
class PublishFlowInfo {
public:
    void addNormal(u32 bytes) { m_currentFlow.m_normal += u64{bytes} * 8; }
    void addFec(u32 bytes) { m_currentFlow.m_fec += u64{bytes} * 8; }
    void addResend(u32 bytes) { m_currentFlow.m_resend += u64{bytes} * 8; }
    void addAckDelay(u32 delayMs);
    /// Ends a second.
    void tick();
    void showInfo(u32 bandwidth, u32 bweMode, u32 fecMode) const;

    /// In bit/s, over as many of the seconds as are known.
    u32 getTotalFlow(u32 seconds) const;
    /// 0 while fewer seconds are known.
    double getResendAndFecRatio(u32 seconds) const;
    u32 countLateAcks(u32 newest, u32 thresholdMs) const;

private:
    /// In bits.
    struct FlowSample {
        u64 m_normal = 0;
        u64 m_fec = 0;
        u64 m_resend = 0;

        u64 total() const { return m_normal + m_fec + m_resend; }
    };

    /// All zero while fewer seconds are known.
    FlowSample sumOf(std::size_t seconds) const;

    std::deque<FlowSample> m_flowHistory;  ///< Newest first, as is the next.
    std::deque<u32> m_ackDelays;
    FlowSample m_currentFlow;
};

}  // namespace VXMediaTrans
