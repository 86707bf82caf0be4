/*
 * Settles on one reason for a playback loss and stores it in the play statistics. addLossRecord()
 * freezes the link counts and round trip times known at the loss, and the next statistics to
 * arrive may still worsen them once. onTimer() judges the oldest record when it has aged enough,
 * then discards all records. getLossReason() looks for the missing packets in the flag window and
 * tries the explanations in a fixed order: late resends, links, lateness itself, and last the
 * resend requests.
 */
#include "stats/video/video_loss_analyzer.h"

#include <algorithm>
#include <cstdarg>

#include "foundation/keep_last.h"
#include "foundation/log.h"
#include "foundation/media_rates.h"
#include "foundation/numeric.h"
#include "foundation/sequence.h"
#include "foundation/stats/seq_flag_window.h"
#include "foundation/text/text_utils.h"
#include "stats/video/stream_statics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/playout/video_playout.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

constexpr size_t kMaxStamps = 1200;
constexpr size_t kMaxRecords = 5;
// Bounds the scan in findMissing(), whatever range a record names.
constexpr size_t kMaxMissing = 101;
// A loss waits this long before it is judged, so that statistics sent after it can still arrive.
constexpr u32 kGatherMs = 1000;
constexpr u32 kStampLifeMs = 3000;
constexpr u32 kMinArrivedPercent = 85;
constexpr u32 kHugeRttMs = 600;
constexpr u32 kFullResendCount = 4;

// Passed as numbers to the play statistics, next to the loss reason and without deciding it.
enum LossForServer : u32 { kStatusUnknown = 1, kServerMissedIt = 2, kRequestRejected = 3 };

// Called only for counts that isHugeLoss() accepted; these have sent packets, so the divisor is
// not zero. 40 lost of 200 give 200.
u32 lossPerMille(PacketCounts counts) {
    return mulDiv(counts.lost(), 1000, counts.sent);
}

}  // namespace

VideoLossAnalyzer::VideoLossAnalyzer(VideoPlayout& playout, const SeqFlagWindow& seqFlags,
                                     ILossHistory& history)
    : m_playout(playout), m_seqFlags(seqFlags), m_history(history) {}

void VideoLossAnalyzer::reset() {
    m_recvStamps.clear();
    m_records.clear();
    // Equal counts mean no loss, so nothing is blamed on the speaker's link before its first
    // report.
    m_speaker = {kMinPacketsToJudge, kMinPacketsToJudge};
    m_lastRtt = 0;
    m_lastRecordedSeq = 0;
    m_maxDroppedSeq = 0;
}

void VideoLossAnalyzer::onPacketReceived(u32 seq, u32 stamp) {
    // Catches only an immediate repeat; a number that comes back after a different one is stored
    // again.
    if (seq == 0 || seq == m_lastRecordedSeq) {
        return;
    }
    m_lastRecordedSeq = seq;
    pushKeepingLast(m_recvStamps, {seq, stamp}, kMaxStamps);
}

void VideoLossAnalyzer::addLossRecord(const Loss& loss) {
    // When the list is full the new loss is dropped and the oldest stays, since checkLoss() judges
    // the oldest.
    if (m_records.size() >= kMaxRecords) {
        return;
    }
    const VideoLinkWindowStatics& link =
        m_playout.getVideoAppManager().getVideoStatics().getLinkWindowStatics();
    m_records.push_back({loss,
                         {m_speaker},
                         {link.getUplinkCounts()},
                         {link.getDownlinkCounts()},
                         m_lastRtt,
                         link.getSmoothedRtt()});
}

// Works once per record, even if the report is then turned down. A report replaces the frozen
// counts when it covers enough packets and shows a smaller arrived share, compared by
// cross-multiplication: with 190 of 200 stored, 160 of 200 wins because 160 * 200 = 32000 is below
// 200 * 190 = 38000.
void VideoLossAnalyzer::LinkCounts::update(PacketCounts reported) {
    if (std::exchange(updated, true)) {
        return;
    }
    const bool telling = reported.sent >= kMinPacketsToJudge || reported.sent >= counts.sent;
    if (telling && u64{reported.received} * counts.sent < u64{reported.sent} * counts.received) {
        counts = reported;
    }
}

void VideoLossAnalyzer::onSpeakerStatics(u32 sent, u32 received) {
    // Kept outside the records too, for later losses and for getResendWait().
    m_speaker = {sent, received};
    for (Record& record : m_records) {
        record.speaker.update(m_speaker);
    }
}

void VideoLossAnalyzer::onViewerUplinkStatics(u32 sent, u32 received) {
    for (Record& record : m_records) {
        record.viewerUplink.update({sent, received});
    }
}

void VideoLossAnalyzer::onViewerDownlinkStatics(u32 sent, u32 received) {
    for (Record& record : m_records) {
        record.viewerDownlink.update({sent, received});
    }
}

void VideoLossAnalyzer::onRtt(u32 speakerRttMs, u32 viewerRttMs) {
    m_lastRtt = speakerRttMs;
    for (Record& record : m_records) {
        if (!std::exchange(record.rttUpdated, true)) {
            // The larger value stays, so a round trip that recovers after the loss does not hide
            // the one known when it happened.
            record.speakerRtt = std::max(record.speakerRtt, speakerRttMs);
            record.viewerRtt = std::max(record.viewerRtt, viewerRttMs);
        }
    }
}

// Huge means that fewer than 85 percent arrived: of 200 packets, 169 are too few (16900 < 17000)
// and 170 are enough. Below kMinPacketsToJudge the answer is false at any ratio.
bool VideoLossAnalyzer::isHugeLoss(PacketCounts counts) {
    return counts.sent >= kMinPacketsToJudge &&
           u64{counts.received} * 100 < u64{counts.sent} * kMinArrivedPercent;
}

bool VideoLossAnalyzer::isSpeakerLossHuge() const {
    return isHugeLoss(m_speaker);
}

bool VideoLossAnalyzer::isSpeakerRttHuge() const {
    return m_lastRtt > kHugeRttMs;
}

u32 VideoLossAnalyzer::getResendWait(u32 packets) const {
    if (m_speaker.sent < kMinPacketsToJudge) {
        return 0;
    }
    // Resend rounds times one round trip: 3 rounds at 200 ms make 600 ms.
    return calcResendTimes(packets, m_speaker.sent, m_speaker.lost()) * m_lastRtt;
}

void VideoLossAnalyzer::onTimer(u32 now) {
    // Stamps that checkLoss() erases leave m_maxDroppedSeq alone, while those timed out by
    // dropOldStamps() move it on, so the order decides which happens to a stamp due for both.
    checkLoss(now);
    dropOldStamps(now);
}

void VideoLossAnalyzer::checkLoss(u32 now) {
    if (m_records.empty()) {
        return;
    }
    VideoPlayStatics& play = m_playout.getStatics().getPlayStatics();
    // An earlier reason is not overwritten here; losses gathered while it stands are thrown away.
    if (play.getLossReason() != 0) {
        m_records.clear();
        return;
    }
    const Record& oldest = m_records.front();
    // A loss stamped 5000 is judged from 6000 on.
    if (!seqNotOlder(now, oldest.stamp + kGatherMs)) {
        return;
    }
    play.setLossReason(getLossReason(oldest, now));

    // Everything up to the end of the newest loss is settled with this one reason. If the newest
    // record has no known end, the oldest one's is used; if that is unknown too, stamps and
    // history stay.
    const u32 newestSeq = m_records.back().lastSeq;
    if (const u32 lastSeq = newestSeq != kNoSeq ? newestSeq : oldest.lastSeq; lastSeq != kNoSeq) {
        std::erase_if(m_recvStamps,
                      [&](SeqStamp entry) { return seqNotOlder(lastSeq, entry.seq); });
        // Must follow getLossReason(), which reads request counts from this history.
        m_history.eraseUpTo(lastSeq);
    }
    // `oldest` refers into m_records, so they are cleared last.
    m_records.clear();
}

void VideoLossAnalyzer::dropOldStamps(u32 now) {
    while (!m_recvStamps.empty() && seqNotOlder(now, m_recvStamps.front().stamp + kStampLifeMs)) {
        advanceTo(m_maxDroppedSeq, m_recvStamps.front().seq);
        m_recvStamps.pop_front();
    }
}

VideoLossAnalyzer::Reason VideoLossAnalyzer::getLossReason(const Record& record, u32 now) {
    const PacketCounts downlink = record.viewerDownlink.counts;
    const PacketCounts uplink = record.viewerUplink.counts;
    log("get loss reason, packet %d %d, speaker ulSent %u ulRecv %u rtt %u, viewer dlSent %u "
        "dlRecv %u ulSent %u ulRecv %u rtt %u, now %u",
        static_cast<i32>(record.firstSeq), static_cast<i32>(record.lastSeq),
        record.speaker.counts.sent, record.speaker.counts.received, record.speakerRtt,
        downlink.sent, downlink.received, uplink.sent, uplink.received, record.viewerRtt, now);
    if (record.firstSeq == kNoSeq || record.lastSeq == kNoSeq) {
        return explainUnknownRange(record);
    }

    const std::vector<u32> missing = findMissing(record);
    if (missing.empty() && record.assembled) {
        log("assemble all packets from %u to %u, some bug?", record.firstSeq, record.lastSeq);
        return kAllAssembled;
    }
    if (missing.empty()) {
        log("recv all packets from %u to %u frameNum %u, some bug?", record.firstSeq,
            record.lastSeq, record.frameNum);
        return kAllReceived;
    }

    // The first missing packet stands for the whole range in the checks below, while `late`
    // demands that every missing packet carries the late flag.
    const u32 seq = missing.front();
    const bool late = std::ranges::all_of(
        missing, [this](u32 each) { return m_seqFlags.hasFlags(each, SeqFlag::kLate); });
    m_history.logLoss(m_playout.getAppId(), static_cast<u32>(m_playout.getSpeakerUid()), seq,
                      record.stamp);
    if (const auto reason = late ? blameLateResend(record, seq) : std::nullopt) {
        return *reason;
    }
    // Runs before the links are checked, so the server's side is recorded even when a link gets
    // the blame. An explained late resend has returned by now and records nothing.
    lossForServer(seq);
    if (const auto reason = blameLinks(record, seq)) {
        return *reason;
    }
    if (late) {
        log("recv packet %u too late", seq);
        return kReceivedTooLate;
    }
    return blameResends(seq);
}

VideoLossAnalyzer::Reason VideoLossAnalyzer::explainUnknownRange(const Record& record) const {
    if (record.seqJumpedRecently) {
        log("unknown packet loss, seq not valid recently");
        return kSeqJumped;
    }
    if (record.udpClosedRecently) {
        log("unknown packet loss, udp connection has been closed recently");
        return kUdpClosed;
    }
    log("unknown packet loss, invalid packet id");
    return kInvalidPacketId;
}

// Ends for any range, since everything outside the flag window counts as missing.
std::vector<u32> VideoLossAnalyzer::findMissing(const Record& record) const {
    std::vector<u32> missing;
    // Steps by two, so a range from 11 to 17 looks at 11, 13, 15 and 17. A packet that came late
    // counts as missing too.
    for (u32 seq = record.firstSeq;
         seqNotOlder(record.lastSeq, seq) && missing.size() < kMaxMissing; seq += 2) {
        const u16 flags = m_seqFlags.getFlags(seq);
        if ((flags & SeqFlag::kReceived) == 0 || (flags & SeqFlag::kLate) != 0) {
            missing.push_back(seq);
        }
    }
    return missing;
}

// A late resend over a link is blamed only if that link was also bad, by loss or round trip; a
// server resend needs no such proof. Without a match the caller goes on to the links.
std::optional<VideoLossAnalyzer::Reason> VideoLossAnalyzer::blameLateResend(const Record& record,
                                                                            u32 seq) const {
    if (m_seqFlags.hasFlags(seq, SeqFlag::kUplinkResend) &&
        (isHugeLoss(record.speaker.counts) || record.speakerRtt > kHugeRttMs)) {
        log("packet %u uplink resend too late", seq);
        return kUplinkResendTooLate;
    }
    if (m_seqFlags.hasFlags(seq, SeqFlag::kDownlinkResend) &&
        (isHugeLoss(record.viewerUplink.counts) || isHugeLoss(record.viewerDownlink.counts) ||
         record.viewerRtt > kHugeRttMs)) {
        log("packet %u downlink resend too late", seq);
        return kDownlinkResendTooLate;
    }
    if (m_seqFlags.hasFlags(seq, SeqFlag::kServerResend)) {
        log("packet %u server resend too late", seq);
        return kServerResendTooLate;
    }
    return std::nullopt;
}

// Sets no value for a packet outside the flag window, nor for one that the server has and did not
// reject. The rejected flag is looked at only once the server is known to have the packet.
void VideoLossAnalyzer::lossForServer(u32 seq) const {
    VideoPlayStatics& play = m_playout.getStatics().getPlayStatics();
    const u32 tail = m_seqFlags.getTailSeq();
    const u32 head = m_seqFlags.getHeadSeq();
    if (!isSeqInRange(seq, tail, head)) {
        log("packet %u loss for server, not in recv range %u %u", seq, tail, head);
    } else if (!m_seqFlags.hasFlags(seq, SeqFlag::kServerStatusKnown)) {
        log("packet %u loss for server, recv status not cover this packet", seq);
        play.setLossForServerValue(kStatusUnknown);
    } else if (!m_seqFlags.hasFlags(seq, SeqFlag::kServerHas)) {
        log("packet %u loss for server, server not recv this packet", seq);
        play.setLossForServerValue(kServerMissedIt);
    } else if (m_seqFlags.hasFlags(seq, SeqFlag::kServerRejected)) {
        log("packet %u loss for server, server reject client resend request", seq);
        play.setLossForServerValue(kRequestRejected);
    }
}

// The first match wins, so the order is the priority: a rejected request, then sequence jumps and
// closed connections, then the speaker's link before the viewer's. With huge speaker loss and a
// viewer round trip of 700 ms the result is kSpeakerLoss.
std::optional<VideoLossAnalyzer::Reason> VideoLossAnalyzer::blameLinks(const Record& record,
                                                                       u32 seq) const {
    const auto lossIsHuge = [&](const char* whose, const LinkCounts& link) {
        const bool huge = isHugeLoss(link.counts);
        if (huge) {
            log("packet %u loss, %s loss rate, sent %u recv %u rate %u", seq, whose,
                link.counts.sent, link.counts.received, lossPerMille(link.counts));
        }
        return huge;
    };

    if (m_seqFlags.hasFlags(seq, SeqFlag::kServerRejected)) {
        log("packet %u server reject resend", seq);
        return kServerRejected;
    }
    if (record.seqJumpedRecently) {
        log("packet %u loss, seq not valid recently", seq);
        return kSeqJumped;
    }
    if (record.udpClosedRecently) {
        log("packet %u loss, udp connection has been closed recently", seq);
        return kUdpClosed;
    }
    if (lossIsHuge("speaker huge", record.speaker)) {
        return kSpeakerLoss;
    }
    if (record.speakerRtt > kHugeRttMs) {
        log("packet %u loss, speaker huge rtt %u", seq, record.speakerRtt);
        return kSpeakerRtt;
    }
    if (lossIsHuge("viewer huge downlink", record.viewerDownlink)) {
        return kViewerDownlinkLoss;
    }
    if (record.viewerRtt > kHugeRttMs) {
        log("packet %u loss, viewer huge rtt %u", seq, record.viewerRtt);
        return kViewerRtt;
    }
    if (lossIsHuge("viewer huge uplink", record.viewerUplink)) {
        return kViewerUplinkLoss;
    }
    return std::nullopt;
}

// Reached when blameLinks() found nothing and not all missing packets were late. For a packet the
// server has, the requests decide: 0 give kNoDownlinkResend, 1 to 3 kUnknownAfterResends, 4 or
// more kFullDownlinkResend.
VideoLossAnalyzer::Reason VideoLossAnalyzer::blameResends(u32 seq) const {
    if (!m_seqFlags.hasFlags(seq, SeqFlag::kServerStatusKnown)) {
        log("packet %u unknown recv status", seq);
        return kUnknownRecvStatus;
    }
    if (!m_seqFlags.hasFlags(seq, SeqFlag::kServerHas)) {
        log("packet %u not in server", seq);
        return kNotInServer;
    }
    const u32 requests = m_history.getRequestCount(seq);
    if (requests == 0) {
        log("packet %u loss, no downlink resend", seq);
        return kNoDownlinkResend;
    }
    if (requests < kFullResendCount) {
        log("packet %u loss, unknown reason, resend times %u", seq, requests);
        return kUnknownAfterResends;
    }
    log("packet %u loss, full downlink resend", seq);
    return kFullDownlinkResend;
}

// Arguments of a variadic call are not converted to suit the format, so their types must match it.
void VideoLossAnalyzer::log(const char* format, ...) const {
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    vformatString(text, sizeof text, format, arguments);
    va_end(arguments);
    logMessage(kLogInfo, "%s %u %llu %s", LogTag::kVideoLoss, m_playout.getAppId(),
               m_playout.getSpeakerUid(), text);
}

}  // namespace VXMediaTrans
