#pragma once

#include <deque>
#include <map>
#include <mutex>

#include "foundation/stats/sample_window_stat.h"

namespace VXMediaTrans {

class StringBuilder;

/// The one account of the bytes that the module sends upstream, audio and video together, by which
/// the video uplink limits itself. It also hands out the packets' send ids. Any thread may call it;
/// nothing else is locked under its lock.
class SendFlowMonitor {
public:
    void addSendFlow(u32 bytes, u32 now, bool isAudio, u32 linkId);
    /// Packets sent in the same millisecond share the upper half, and count up in the lower.
    u32 nextSendId(u32 now);

    /// Whether so many more bytes fit into the last second's budget.
    bool canSend(u32 bytes, u32 now);
    /// Until it is set there is no limit; 0 is ignored.
    void setSendBudget(u32 bytesPerSecond);
    u32 getSendBudget() const;
    /// The encoder's, for the log.
    void setBitRate(u32 bitsPerSecond);

    /// The bytes of the last second, or since the last tick.
    u32 getLastSendFlow() const;
    /// Bytes per second, over the seconds that had audio.
    u32 getAvgAudioFlowWithin(u32 now, u32 spanMs) const;
    u32 getMaxAudioFlow() const;
    /// Bits per second.
    u32 getSendRate(u32 now, u32 spanMs) const;

    /// Describes the seconds since the last call.
    void toString(StringBuilder& text);
    void onTimer(u32 now);
    void reset();

private:
    static constexpr u32 kAudioSeconds = 20;
    static constexpr u32 kRateBuckets = 100;

    struct SendRecord {
        u32 m_bytes;
        u32 m_time;
    };

    /// One second. Both maps are by link id.
    struct PastFlowRecord {
        std::map<u32, u32> m_linkSendRates;
        std::map<u32, u32> m_linkBytes;
        u32 m_bitRate;
    };

    void expire(u32 now);
    void addToRateBucket(u32 bytes, u32 now);

    mutable std::mutex m_mutex;
    u32 m_sendBudget = 0;
    u32 m_bitRate = 0;

    std::deque<SendRecord> m_sendRecords;
    u32 m_lastSendFlow = 0;  ///< Their sum.
    u32 m_audioBytes = 0;
    std::map<u32, u32> m_linkBytes;
    std::deque<PastFlowRecord> m_pastFlows;
    SampleWindowStat m_audioFlows{kAudioSeconds};

    SampleWindowStat m_rateBuckets{kRateBuckets};
    u32 m_bucketBytes = 0;
    u32 m_bucketStart = 0;

    u32 m_sendIdTick = 0;
    u16 m_sendIdEpoch = 0;
    u16 m_sendIdIndex = 0;
};

}  // namespace VXMediaTrans
