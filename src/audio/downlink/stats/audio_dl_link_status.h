#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "foundation/stats/time_window_statistic.h"

namespace VXMediaTrans {

class CSSeqStautsDL;
struct PReSendStreamDataExtend;

/// Measures the audio downlink as a whole and tells the proxy, which sizes its FEC by it. It rests
/// while downlink FEC is switched off. Any thread may call it.
class AudioDLLinkStatus {
public:
    AudioDLLinkStatus();
    ~AudioDLLinkStatus();

    void addRtt(u32 rttMs, u32 now);
    /// Bit i of `sentBitmap` says that the proxy sent the packet (i + 1) * `step` before this one.
    void onStreamData(u64 streamId, u32 seq, u32 now, u32 sentBitmap, u32 step);
    void setPacketDuration(u8 durationMs) { m_packetDurationMs = durationMs; }
    void deleteStream(u64 streamId);
    void reset();

    void reportStatus(u32 now);
    void logStatus(u32 tick, u32 now);
    /// Adds the link's figures and the stream's to a resend request.
    void fillRequest(PReSendStreamDataExtend& request, u64 streamId, u32 now);

    u32 getSmoothRtt() const { return m_smoothRtt; }
    /// The longest run of lost packets, and the highest RTT, of the last minute.
    u32 getDownlinkLoss(u32 now);
    u32 getMaxRtt(u32 now);

private:
    static constexpr u32 kWindowMs = 60000;
    static constexpr u32 kWindowCapacity = 1000;

    std::recursive_mutex m_mutex;
    TimeWindowStatistic m_rtts{kWindowMs, kWindowCapacity};
    TimeWindowStatistic m_lossRuns{kWindowMs, kWindowCapacity};
    std::map<u64, std::unique_ptr<CSSeqStautsDL>> m_streams;
    u32 m_lastReportStamp = 0;
    u32 m_lastReportedLoss = 0;
    std::atomic<u32> m_smoothRtt = 0;
    std::atomic<u8> m_packetDurationMs = 0;
};

}  // namespace VXMediaTrans
