#pragma once

#include <array>
#include <map>
#include <memory_resource>
#include <optional>
#include <vector>

#include "foundation/largest_values.h"
#include "foundation/stats/sample_window_stat.h"
#include "foundation/stats/value_accumulator.h"
#include "stats/video/reported_publisher.h"

namespace VXMediaTrans {

class VideoPublisher;
struct PStreamData3;

/// Watches one published stream from the sender's side: rates, delays, and which packets the proxy
/// never acknowledged and why. Those also make rate control back off. The publisher's lock guards
/// it.
class VideoUploadStatics {
public:
    explicit VideoUploadStatics(VideoPublisher& publisher) : m_publisher(publisher) {}

    void onPublishStart();
    void reset();
    void onTimer(u32 now);
    /// Judges the packets that have waited too long; onTimer() those that lie too far back.
    void checkNewUnack(u32 now);

    void onFrameUploaded(u32 size, u32 captureStamp, u32 now);
    void onPacketSent(const PStreamData3& packet, u32 now);
    void onResendSent(const PStreamData3& packet, u32 sinceLastSendMs);
    void onFecPacketSent() { ++m_report.m_fecPackets; }
    void onAckReceived(u32 seq, u32 now);
    void onPacketAcked(const PStreamData3& packet, u32 now);
    void onPublishDelay(u32 delayMs);
    void onSendDropped() { ++m_report.m_sendDrops; }
    void onResendDropped() { ++m_report.m_resendDrops; }
    void onCodeRateChanged() { ++m_codeRateChanges; }
    void addCodeRateSample(u32 bitrate);
    void onCaptureInfo(u8 cameraId);

    /// From the proxy's counts. The rate is in percent.
    void setLossRate(u32 sent, u32 received);
    u32 getLossRate() const { return m_lossRate; }
    void setRtt(u32 rttMs);
    u32 getRtt() const { return m_rtt; }

    bool hasRecentAck(u32 withinMs, u32 now) const;
    u32 getSentBitRateAverage() const { return m_sentBitsWindow.getAverage(); }
    u32 getFrameRateAverage() const { return m_frameCountWindow.getAverage(); }
    u32 getPublishRatePercent() const;

    // For the quality reports; each starts its next period.
    IReportedPublisher::UploadPeriod takeUploadPeriod();
    IReportedPublisher::RateWindow takeRateWindow(u32 minBitRate);
    void assembleSpeakerMcsStatics(Metrics& item);

private:
    static constexpr u32 kAverageSeconds = 5;
    /// The newest acknowledged sequences, to tell a repeated acknowledgement.
    static constexpr std::size_t kMaxAckedSeqs = 2000;

    struct PendingPacket {
        u32 m_sendTime = 0;
        /// Each is the worse of the last measure before the send and the first after it.
        u32 m_lossRate = 0;
        u32 m_rtt = 0;
        u32 m_resendCount = 0;
        bool m_isLossSettled = false;
        bool m_isRttSettled = false;
    };

    /// The unacknowledged packets under one of the two judgements.
    struct UnackTable {
        /// Recycles the nodes of m_packets, one a packet sent.
        std::pmr::unsynchronized_pool_resource m_nodes;
        std::pmr::map<u64, PendingPacket> m_packets{&m_nodes};  ///< By frame id and sequence.
        std::array<u32, 30> m_histogram{};  ///< The judged ones, by their resends.

        /// Logs the histogram, clears it and returns its sum.
        u32 takeTotal(const char* prefix);
        void clear() {
            m_packets.clear();
            m_histogram = {};
        }
    };

    /// The sequence numbers of a period that are old enough to have been judged.
    struct JudgedRange {
        u32 m_firstSeq = 0;
        u32 m_lastJudgedSeq = 0;
        u32 m_prevLastJudgedSeq = 0;

        void onSent(u32 seq);
        u32 count(bool includesFirst) const;
        void restart() { *this = {.m_prevLastJudgedSeq = m_lastJudgedSeq}; }
    };

    struct ReportPeriod {
        ValueAccumulator m_encodeDelay;
        ValueAccumulator m_sendDelay;
        ValueAccumulator m_publishDelay;
        u32 m_frames = 0;
        u32 m_normalPackets = 0;
        u32 m_resentPackets = 0;
        u32 m_fecPackets = 0;
        u32 m_sendDrops = 0;
        u32 m_resendDrops = 0;
    };

    std::array<UnackTable*, 2> tables() { return {&m_unackTable, &m_newUnackTable}; }
    void checkUnack(u32 now);
    void judgeOldest(UnackTable& table, u32 seqDiff, u32 now);
    void analyzeUnack(u64 key, const PendingPacket& packet, u32 seqDiff, bool isNew, u32 now);
    void updateSentBitRate();
    void reportUploadStatics(u32 now);
    void updateAckedRate(u32 now);

    VideoPublisher& m_publisher;
    UnackTable m_unackTable;     ///< Judged by the distance to the newest packet.
    UnackTable m_newUnackTable;  ///< Judged by age.
    LargestValues<u32> m_ackedSeqs{kMaxAckedSeqs};
    u32 m_lossRate = 0;
    u32 m_rtt = 0;
    u32 m_newestSentSeq = 0;
    u32 m_lastAckTime = 0;

    JudgedRange m_interval;
    JudgedRange m_rateWindow;
    u32 m_rateUnackCount = 0;
    std::vector<u32> m_bitRateSamples;

    u32 m_encodedBytesThisSecond = 0;
    u32 m_framesThisSecond = 0;
    u32 m_prevCaptureStamp = 0;
    u32 m_prevArrivalTime = 0;
    SampleWindowStat m_sentBitsWindow{kAverageSeconds};
    SampleWindowStat m_frameCountWindow{kAverageSeconds};
    ReportPeriod m_report;
    u32 m_lastReportTime = 0;
    u32 m_mcsStartTime = 0;

    u32 m_codeRateChanges = 0;
    u32 m_captureCount = 0;
    u32 m_cameraSwitches = 0;
    std::optional<u8> m_lastCameraId;

    u32 m_ackedBytes3s = 0;
    std::array<u32, 3> m_ackedRing{};
    u32 m_ringIndex = 0;
    u32 m_ringTime = 0;
};

}  // namespace VXMediaTrans
