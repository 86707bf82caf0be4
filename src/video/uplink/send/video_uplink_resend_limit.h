#pragma once

#include <memory_resource>
#include <set>

#include "foundation/counters.h"
#include "foundation/resend_record.h"
#include "foundation/stats/window_flow_counter.h"

namespace VXMediaTrans {

class VideoSender;

/// Keeps a timer for each packet sent, and has the packet sent again when it runs out before the
/// acknowledgement comes. It gives up on a packet after several tries and seconds, and holds all
/// resends to a budget per second and per twenty seconds.
class VideoUplinkResendLimit {
public:
    explicit VideoUplinkResendLimit(VideoSender& sender) : m_sender(sender) {}

    /// `count`: how often the packet has been resent.
    void addRecord(u32 seq, u32 firstSendTime, u32 count, u32 now, u32 linkId);
    void onSendCycle(u32 now);
    void onRtt(u32 sendTime, u32 rttMs, u32 linkId);
    void setTotalLimit(u32 limit) { m_totalLimit = limit; }
    void rollTotal() { m_totalWindow.roll(); }
    void reset();

private:
    static constexpr u32 kPeriods = 19;
    static constexpr u32 kMinHoldTimeMs = 4000;
    static constexpr u32 kRefusalsPerLog = 10240;
    static constexpr u32 kGiveUpsPerLog = 50;

    struct DueEarlier {
        bool operator()(const ResendRecord& a, const ResendRecord& b) const;
    };
    using Records = std::pmr::set<ResendRecord, DueEarlier>;

    void processDue(u32 now);
    /// Whether the timer runs on.
    bool onDue(const ResendRecord& record, u32 now);
    bool checkBudget(u32 count);
    bool reachActiveResendLimit(u32 seq, u32 firstSendTime, u32 count, u32 now);
    u32 maxHoldTime() const;
    void reschedule(u32 now, u32 linkId);

    VideoSender& m_sender;
    /// Recycles the nodes of the records, one a packet sent; every set of records takes from it.
    std::pmr::unsynchronized_pool_resource m_recordNodes;
    Records m_records{&m_recordNodes};
    WindowFlowCounter m_totalWindow{kPeriods};
    WindowFlowCounter m_secondWindow{kPeriods};
    u32 m_lastRttSampleTime = 0;
    u32 m_maxHoldTime = kMinHoldTimeMs;
    u32 m_lastRollTime = 0;
    u32 m_totalLimit = 0;
    EveryNth m_refusalLogs{kRefusalsPerLog};
    EveryNth m_giveUpLogs{kGiveUpsPerLog};
};

}  // namespace VXMediaTrans
