#pragma once

#include <deque>
#include <map>
#include <optional>
#include <vector>

#include <vxmediatrans/types.h>

#include "audio/uplink/acked_ranges.h"
#include "audio/uplink/resend_params.h"
#include "foundation/object_pool.h"
#include "foundation/resend_record.h"
#include "foundation/stats/sample_window_stat.h"
#include "foundation/stats/window_flow_counter.h"

namespace VXMediaTrans {

class RsSenderFecQueue;
struct PStreamData3;

/// Keeps the sent packets of one stream until they are acknowledged or too old, and resends them
/// within a share of the stream's own packet rate. Used under the uploader's lock.
///
/// Every 30 ms a scan queues the packets that are due, and a batch of the queue goes out.
class AudioUploadResender {
public:
    AudioUploadResender(u64 streamId, RsSenderFecQueue& fecQueue);

    ResendParams& getParams() { return m_params; }

    /// Takes a packet that has just been sent for the first time.
    void pushVideoLinkAudio(PoolPtr<PStreamData3> packet, u32 now);
    /// Everything up to `base` and within the ranges has arrived. Returns the packets for which
    /// that is news.
    std::vector<u32> onAck(std::optional<u32> base, const std::vector<AckedRange>& ranges, u32 now);
    void onMediaCycle(u32 now);
    /// Reports the last second's loss.
    void onTimer(u32 now);
    /// `packets` were sent for the first time within the last second.
    void setResendBudget(u32 packets);
    /// Keeps the parameters.
    void reset();

private:
    static constexpr u32 kMinBudget = 25;

    enum Reason : u8 { kDoubleSend, kFirstResend, kEarlyResend, kTimeoutResend };

    struct ResendPoolEntry {
        PoolPtr<ResendRecord> m_record;
        PoolPtr<PStreamData3> m_packet;
    };

    struct SentPacket {
        u32 m_sendTime = 0;
        bool m_acked = false;
    };

    /// Since they were last logged.
    struct Counters {
        u32 m_pushPkgCnt = 0;
        u32 m_totalResendCnt = 0;
        u32 m_timeoutCnt = 0;
        u32 m_segAckCnt = 0;
        u32 m_contAckCnt = 0;
    };

    /// Stamps are 0 for "not yet".
    struct State {
        std::map<u32, ResendPoolEntry> m_pool;
        std::deque<u32> m_pending;  ///< May name a packet twice, or one that has left the pool.
        std::map<u32, SentPacket> m_sent;
        Counters m_counters;
        u32 m_ackedUpTo = 0;
        u32 m_highestAcked = 0;
        u32 m_budget = kMinBudget;
        u32 m_batch = 1;
        u32 m_lastCycle = 0;
        u32 m_periodStart = 0;
        u32 m_lastAckTime = 0;
        u32 m_nextReportTime = 0;
    };

    /// Returns how many packets of the range were still in the pool.
    u32 acknowledge(AckedRange range, std::vector<u32>& acked, u32 now);
    void scan(u32 now);
    void queueResend(const ResendRecord& record);
    bool checkResendPacketLife(const ResendRecord& record, u32 now) const;
    bool needResendPacket(ResendRecord& record, u32 now) const;
    std::optional<Reason> resendReason(const ResendRecord& record, u32 elapsedMs) const;
    void resendStep(u32 now);
    void resend(ResendPoolEntry& entry, u32 now);
    void updateAndLog(u32 now);

    const u64 m_streamId;
    RsSenderFecQueue& m_fecQueue;
    ResendParams m_params;
    State m_state;
    WindowFlowCounter m_resendCounter;
    SampleWindowStat m_ackIntervals;
};

}  // namespace VXMediaTrans
