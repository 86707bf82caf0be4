#pragma once

#include <array>
#include <mutex>

#include <vxmediatrans/types.h>

#include "foundation/stats/sample_window_stat.h"
#include "foundation/stats/value_accumulator.h"

namespace VXMediaTrans {

/// What one link sent and received, its round-trip times and its time without a connection.
/// The transport thread and every sending thread come in; the lock guards everything.
class LinkStatics {
public:
    /// Sample counts up to 30, 60, 100, 150, 200, 300, 400, 500, 700, 1000, 1500, 2000, 2500 and
    /// 3000 ms, and above.
    using RttDistributes = std::array<u32, 15>;
    static constexpr RttDistributes kRttBucketBoundsMs{
        30, 60, 100, 150, 200, 300, 400, 500, 700, 1000, 1500, 2000, 2500, 3000, 0xffffffff};

    /// The downlink since the previous take: packets the server sent, and packets that arrived.
    struct DownlinkCounts {
        u32 sent = 0;
        u32 received = 0;
    };

    LinkStatics();

    /// Restarts the RTT summary, the connection counters and the time base.
    void reset();

    // Packet counts. All of them restart when the link becomes ready or closes.
    void countSend();
    void countRecv();
    void resetLossStatics();
    u32 getRecvCount() const;
    void clearRecvTotal();
    u32 getSendCount() const;
    u32 getSendCountB() const;
    void clearSendCountB();
    u32 getSendCountC() const;
    void clearSendCountC();
    /// Kept for the owner, which stores the server's last sent count here.
    void setOwnerValue(u32 value);
    u32 getOwnerValue() const;

    // Three independent windows; each is given the server's cumulative count of sent packets.
    DownlinkCounts takeDownlinkRecvCount(u32 serverSentTotal);
    DownlinkCounts takeRecvCount20s(u32 serverSentTotal);
    DownlinkCounts takeServerStatRecvCount(u32 serverSentTotal);
    /// The packets that the first of those windows holds so far.
    u32 getDownlinkRecvCount() const { return read(m_packets.downlink.received); }

    void addRtt(u32 rttMs, u32 stamp);
    /// Average of the last 20 samples; 0 without any.
    u32 getRtt() const;
    /// The oldest of the last 20 samples.
    u32 getFirstRtt() const;
    /// The latest sample; 0 without one.
    u32 getLastRtt() const;
    u32 getRttAverageWithin(u32 spanMs, u32 now, u32& count) const;
    // Over all samples since reset().
    u32 getRttMin() const;
    u32 getRttMax() const;
    u32 getRttCount() const;
    u32 getRttAverage() const;
    RttDistributes getRttDistributes() const;
    void resetRttDistributes();

    void onLinkConnected(u32 now);
    void onLinkDisconnected(u32 now);
    /// Milliseconds without a ready connection since construction or reset().
    u32 getDisconnectedTime() const;
    /// Counts only while the link is disconnected.
    void countReconnectAttempt();
    u32 getReconnectAttempts() const;
    u32 incDisconnectCount();
    u32 getDisconnectCount() const;

    void setLastRecvTime(u32 time);
    bool isRecvTimeout(u32 timeoutMs, u32 now) const;
    void incRecvTimeoutCount();
    u32 getRecvTimeoutCount() const;

private:
    struct RecvWindow {
        u32 received = 0;
        u32 serverSentAtStart = 0;
    };

    struct PacketCounts {
        u32 recvTotal = 0;
        u32 sendTotal = 0;
        u32 sendCountB = 0;
        u32 sendCountC = 0;
        RecvWindow downlink;
        RecvWindow every20s;
        RecvWindow serverStat;
        u32 ownerValue = 0;
    };

    u32 read(const u32& field) const;
    void write(u32& field, u32 value);
    DownlinkCounts take(RecvWindow& window, u32 serverSentTotal);

    mutable std::mutex m_lock;
    PacketCounts m_packets;
    SampleWindowStat m_rttWindow;
    u32 m_lastRtt = 0;
    ValueAccumulator m_rttSummary;
    RttDistributes m_rttDistributes{};
    u32 m_reconnectAttempts = 0;
    u32 m_disconnectedTotal = 0;
    u32 m_timeBase;
    u32 m_connectedSince = 0;
    u32 m_disconnectedSince = 0;
    u32 m_disconnectCount = 0;
    u32 m_recvTimeoutCount = 0;
    u32 m_lastRecvTime = 0;
};

}  // namespace VXMediaTrans
