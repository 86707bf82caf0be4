#pragma once

#include <deque>
#include <optional>
#include <vector>

#include "stats/video/video_link_window_statics.h"

namespace VXMediaTrans {

class SeqFlagWindow;
class VideoPlayout;

/// What the loss analysis asks of the receiver's record of lost packets.
class ILossHistory {
public:
    /// How often the packet was asked for; 0 when there is no record of it.
    virtual u32 getRequestCount(u32 seq) const = 0;
    virtual void logLoss(u32 appId, u32 speakerUid, u32 seq, u32 now) = 0;
    virtual void eraseUpTo(u32 seq) = 0;

protected:
    ~ILossHistory() = default;
};

/// Explains why frames of one stream were lost. A loss waits a second, while the worst figures of
/// the publisher's and the viewer's links are gathered, and then gets the first reason that fits.
/// One reason is given per report period.
///
/// Transport thread only.
class VideoLossAnalyzer {
public:
    static constexpr u32 kNoSeq = 0xFFFFFFFF;

    enum Reason : u32 {
        kAllReceived = 1,
        kReceivedTooLate = 2,
        kNotInServer = 3,
        kNoDownlinkResend = 4,
        kFullDownlinkResend = 5,
        kUnknownAfterResends = 6,
        kAllAssembled = 7,
        kSpeakerLoss = 8,
        kSpeakerRtt = 9,
        kViewerDownlinkLoss = 10,
        kViewerRtt = 11,
        kViewerUplinkLoss = 12,
        kUnknownRecvStatus = 13,
        kUdpClosed = 14,
        kSeqJumped = 15,
        kUplinkResendTooLate = 17,
        kServerResendTooLate = 18,
        kDownlinkResendTooLate = 19,
        kServerRejected = 23,
        kInvalidPacketId = 24,
    };

    /// What the receiver knows of a loss.
    struct Loss {
        u32 firstSeq = kNoSeq;
        u32 lastSeq = kNoSeq;
        u32 stamp = 0;
        u32 frameNum = 0;
        bool assembled = false;  ///< The frames were put together after all.
        bool udpClosedRecently = false;
        bool seqJumpedRecently = false;
    };

    VideoLossAnalyzer(VideoPlayout& playout, const SeqFlagWindow& seqFlags, ILossHistory& history);

    /// Notes when play had reached `seq`; three seconds later it becomes the released position.
    void onPacketReceived(u32 seq, u32 stamp);
    void addLossRecord(const Loss& loss);
    void onSpeakerStatics(u32 sent, u32 received);
    void onViewerUplinkStatics(u32 sent, u32 received);
    void onViewerDownlinkStatics(u32 sent, u32 received);
    void onRtt(u32 speakerRttMs, u32 viewerRttMs);
    void onTimer(u32 now);
    void reset();

    bool isSpeakerLossHuge() const;
    bool isSpeakerRttHuge() const;
    /// The ms that the publisher's resends need until `packets` packets have reached the proxy.
    u32 getResendWait(u32 packets) const;
    u32 getLastRtt() const { return m_lastRtt; }
    /// The receiver may forget everything up to it; 0 for nothing.
    u32 getMaxDroppedSeq() const { return m_maxDroppedSeq; }

private:
    static constexpr u32 kMinPacketsToJudge = 80;

    /// A link's counts at the time of the loss, or those of the next report when they are worse.
    struct LinkCounts {
        PacketCounts counts;
        bool updated = false;

        void update(PacketCounts reported);
    };

    struct Record : Loss {
        LinkCounts speaker;
        LinkCounts viewerUplink;
        LinkCounts viewerDownlink;
        u32 speakerRtt = 0;
        u32 viewerRtt = 0;
        bool rttUpdated = false;
    };

    struct SeqStamp {
        u32 seq;
        u32 stamp;
    };

    static bool isHugeLoss(PacketCounts counts);
    void checkLoss(u32 now);
    void dropOldStamps(u32 now);
    Reason getLossReason(const Record& record, u32 now);
    Reason explainUnknownRange(const Record& record) const;
    std::vector<u32> findMissing(const Record& record) const;
    std::optional<Reason> blameLateResend(const Record& record, u32 seq) const;
    void lossForServer(u32 seq) const;
    std::optional<Reason> blameLinks(const Record& record, u32 seq) const;
    Reason blameResends(u32 seq) const;
    [[gnu::format(printf, 2, 3)]] void log(const char* format, ...) const;

    VideoPlayout& m_playout;
    const SeqFlagWindow& m_seqFlags;
    ILossHistory& m_history;
    std::deque<SeqStamp> m_recvStamps;  ///< Oldest first.
    std::vector<Record> m_records;
    PacketCounts m_speaker{kMinPacketsToJudge, kMinPacketsToJudge};
    u32 m_lastRtt = 0;
    u32 m_lastRecordedSeq = 0;
    u32 m_maxDroppedSeq = 0;
};

}  // namespace VXMediaTrans
