#pragma once

#include <deque>
#include <mutex>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// How many packets one side sent and how many of them the other side received.
struct PacketCounts {
    u32 sent = 0;
    u32 received = 0;

    u32 lost() const { return sent > received ? sent - received : 0; }
    bool operator==(const PacketCounts&) const = default;
};

/// What the proxy has lately reported about the loss on the video links, in both directions, and
/// the link scores and resend counts that follow from it.
/// Fed on the transport thread and read by the senders on the media-task thread too; one lock
/// guards everything.
class VideoLinkWindowStatics {
public:
    /// One report about the uplink or the downlink. Reports count for ten seconds.
    void addSend(u32 total, u32 lost, u32 stamp);
    void addRecv(u32 total, u32 lost, u32 stamp);
    /// The proxy's count of one uplink cycle. Every 200 packets yield a link score.
    void onUplinkCycle(u32 sent, u32 received, u32 rttMs);
    void updateRtt(u32 rttMs);
    void reset();

    PacketCounts getUplinkCounts() const;
    PacketCounts getDownlinkCounts() const;
    u32 getSmoothedRtt() const;
    bool isDownlinkLossHigh() const;

    /// The resend rounds until `packets` packets have all arrived: over both directions, and over
    /// the uplink alone. A direction with too few packets adds nothing.
    u32 getResendTimes(u32 packets) const;
    u32 getUplinkResendTimes(u32 packets) const;

    /// The sums of the newest uplink cycles that hold `packets` sent packets; zeros when all
    /// cycles together hold fewer.
    PacketCounts sumRecentCycles(u32 packets) const;
    /// The share lost, from 0 to 1, over those cycles.
    double getLossRate(u32 packets) const;
    /// Whether one of the `count` newest scores reaches `threshold`. Higher scores are worse.
    bool hasScoreAtLeast(u32 count, u32 threshold) const;

private:
    /// The reports of one direction with their running sums.
    class ReportWindow {
    public:
        void add(u32 total, u32 lost, u32 stamp);
        PacketCounts counts() const { return {m_total, m_total - m_lost}; }
        u32 resendTimes(u32 packets) const;

    private:
        struct Report {
            u32 stamp;
            u32 total;
            u32 lost;
        };

        std::deque<Report> m_reports;
        u32 m_total = 0;
        u32 m_lost = 0;
    };

    PacketCounts sumCycles(u32 packets) const;

    mutable std::mutex m_lock;
    ReportWindow m_uplink;
    ReportWindow m_downlink;
    std::deque<PacketCounts> m_cyclePairs;  ///< Newest first.
    std::deque<u32> m_scores;               ///< Newest first.
    u32 m_smoothedRtt = 0;
    u32 m_pendingSent = 0;  ///< Packets since the last score.
};

}  // namespace VXMediaTrans
