// Judging and reporting a window and a period.

#include <vxmediatrans/events/audio_play.h>
#include <vxmediatrans/events/audio_receive.h>

#include "audio/audio_manager.h"
#include "audio/downlink/play_context.h"
#include "audio/downlink/playout/audio_disable_user_list.h"
#include "audio/downlink/playout/audio_frame_manager.h"
#include "audio/downlink/receive/audio_packet.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "audio/downlink/report/audio_statics.h"
#include "audio/downlink/report/report_context.h"
#include "audio/downlink/stats/audio_kpi.h"
#include "audio/downlink/stats/audio_receiver_quality_statics.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/numeric.h"
#include "foundation/stats/rtt_estimator.h"
#include "foundation/text/string_builder.h"
#include "stats/report/statics_via_sig.h"

namespace VXMediaTrans {
namespace {

// Judges a window that has closed, reports it and folds what the period needs into the period;
// later it grades and logs the period itself. evaluateWindow sets the order: the rates and the
// no-audio reason come first because the errors and reports read them, the errors come before the
// reports that carry them, and startNextWindow comes last because it empties the window that the
// other steps read. sendFiveMinuteKpi works on a period it has already taken out, so collecting
// can go on in a fresh one.
constexpr u32 kFullWindowMs = 20000;
constexpr u32 kHighRttMs = 1000;
constexpr u32 kHighDelayMs = 10000;
constexpr u32 kHighPacketPercent = 10;
constexpr u32 kHighNakPercent = 30;
// Rates are kept in ten-thousandths, so 925 means 9.25 % and the log lines divide by 100 to print
// percent.
constexpr u32 kRateScale = 10000;
// In the scale above, 1000 is 10 % of the frames.
constexpr u32 kHighBadRate = 1000;
constexpr u32 kShortfallMs = 500;
constexpr u32 kMinWindowForUnfullMs = 5000;
constexpr u32 kDisconnectedMs = 5000;
constexpr u32 kSilencingLossPercent = 20;

// The values are the keys of the reported items, and most follow from their position. An entry put
// into the middle of a run shifts those after it up to the next explicit number. Some of the
// explicit numbers only confirm the count, as 410 and 420 do, while others leave a gap, such as
// 427 after 425.
enum Item : u32 {
    kHostState = 14,
    kUserFlag = 26,
    kSpeaker = 400,
    kHasVideo,
    kMuted,
    kSpeaking,
    kCodec,
    kDuration,
    kPackets,
    kXorFec,
    kNaks,
    kLostPackets,
    kRaw = 410,
    kDecoded,
    kPlayed,
    kLostFrames,
    kDiscarded,
    kTotalRtt,
    kPlayDelay,
    kTotalDelay,
    kErrors,
    kJitterLow,
    kJitterHigh = 420,
    kNetLate,
    kPlayLate,
    kNoAudioReason,
    kHostPlaying,
    kSysPlay,
    kLowLatency = 427,
    kAddition,
    kGap,
    kFrames,
    kParseFailures,
    kMissNotPlaying,
    kMissNotReady,
    kInvalid = 444,
    kRsFec,
    kRecoveredAccepted,
    kRsRebuilt,
    kDiscardedInactive,
    kNoticeNoAudio,
    kMaxRawFrames = 500,
    kPending,
    kPushToDecode,
    kToPlay,
    kRawInactive,
    kVolume,
    kPlayerDelay,
    kIgnored,
    kNetLossRate,
    kAudioOnly,
    kBadRate,
};

// These numbers are reported as they are and say nothing about precedence. Which reason wins is
// decided by the order of the rules in analyzeNoAudioReason.
enum NoAudioReason : u32 {
    kLinkNotReady,
    kTcpDown,
    kUdpDown,
    kNoPackets,
    kNothingDecoded,
    kNothingPlayed,
    kHeavyLoss,
    kHostSuspended,
    kHostNotPlaying,
    kNotSpeaking,
    kNoFrames,
    kNothingPending = 12,
    kNothingToDecode,
    kNothingToPlay,
    kUnexplained = 0xffff,
};

AudioLinkState linkState() {
    return audio_report::getLinkState(host::tickCount());
}

bool hasVideo(const AudioReceiver& receiver) {
    return AudioFrameManager::instance()->hasVideoBinding(receiver.getStreamId());
}

// The window check and the five-minute grade both ask here, so one speaker is measured by the same
// scale in both.
bool isStrict(const AudioReceiver& receiver) {
    return receiver.getCodetype() == AudioCodec::kDefault;
}

u32 blend(u32 previous, u32 latest) {
    // Zero stands for no value yet. This is not an even mean: the newest value always gets half
    // the weight, so windows of 100, 200 and 400 give 100, then 150, then 275.
    return previous == 0 ? latest : (previous + latest) / 2;
}

const char* playModeText() {
    return audioRecv::isPullPlay() ? "pull" : "push";
}

}  // namespace

u32 AudioReceiverQualityStatics::Window::pktLossPercent() const {
    // A window without packets counts as fully lost, so it raises the receive-loss error.
    // Otherwise the loss is set against the packets received, not against the sum of both: 20 lost
    // with 200 received makes 10 %, which just reaches the limit, and the result can exceed 100.
    return m_packets.m_packets == 0 ? 100 : mulDiv(m_packets.m_lost, 100, m_packets.m_packets);
}

u32 AudioReceiverQualityStatics::Window::duplicatePercent() const {
    return mulDiv(m_packets.m_duplicated, 100, m_packets.m_packets);
}

u32 AudioReceiverQualityStatics::Window::volume() const {
    // The factor of 1 makes this the plain mean of the volume samples.
    return mulDiv(m_play.m_volumeSum, 1, m_play.m_volumeSamples);
}

u32 AudioReceiverQualityStatics::LossMeter::takePercent(u32 sent, u32 received) {
    // Both arguments are running totals, and the unsigned difference stays right when a total
    // wraps. After 1000 sent and 950 received, totals of 1500 and 1400 mean 500 and 450 new ones,
    // so 10 %. The first call measures from zero.
    const u32 newlySent = sent - std::exchange(m_sent, sent);
    const u32 newlyReceived = received - std::exchange(m_received, received);
    // More received than sent gives 0 instead of a wrapped difference. The test also keeps a zero
    // out of the divisor, since nothing is less than zero newly sent packets.
    return newlyReceived < newlySent ? mulDiv(newlySent - newlyReceived, 100, newlySent) : 0;
}

void AudioReceiverQualityStatics::evaluateWindow() {
    const AudioPlayStatRecord& play = m_window.m_play;
    // With 900 played, 60 lost, 30 discarded active and 10 discarded inactive frames the total is
    // 1000, so the net loss rate is 600 and the bad rate 900. Inactive discards enlarge the total
    // but are not counted as bad. With no frames the division is skipped and both rates keep their
    // former values.
    if (const u32 frames =
            play.m_played + play.m_netLost + play.m_discardedActive + play.m_discardedInactive) {
        m_netLossRate = mulDiv(play.m_netLost, kRateScale, frames);
        m_badRate = mulDiv(play.m_netLost + play.m_discardedActive, kRateScale, frames);
    }
    const auto downlink = audioRecv::statics().getServerSentAndReceived();
    // Taken in each window, even when there is no silence to explain, because taking moves the
    // meter's marks. If it were skipped, the next percentage would cover several windows.
    const u32 lossPercent = m_windowDownlinkLoss.takePercent(downlink.m_sent, downlink.m_received);
    if (m_window.m_noAudioFindings != 0) {
        m_window.m_noAudioReason = analyzeNoAudioReason(lossPercent);
        logMessage(kLogInfo, "%s (uid:%llu)No audio reason analyze.(times:%u,%u)",
                   LogTag::kAudioStatics, m_receiver.getUid(), m_window.m_noAudioFindings,
                   m_window.m_noAudioReason);
    }
    findErrors();
    sendWindowReports();
    logErrors();
    logDownloadReport();
    startNextWindow();
}

void AudioReceiverQualityStatics::findErrors() {
    const AudioLinkState link = linkState();
    // The UDP round trip is judged while UDP is ready, otherwise that of TCP.
    const u32 rttMs = (link.m_udp.m_ready ? link.m_udp : link.m_tcp).m_rttMs;
    const AudioPacketCounts& counts = m_window.m_packets;
    // The whole table is worked out before the loop, so each check runs once per window, whatever
    // the others find, including those that write log lines of their own.
    const std::pair<AudioErrorType, bool> findings[] = {
        {AudioErrorType::kBadAudio, checkBadAudio()},
        {AudioErrorType::kHighRtt, rttMs >= kHighRttMs},
        {AudioErrorType::kRecvLoss, m_window.pktLossPercent() >= kHighPacketPercent},
        {AudioErrorType::kDupRecv, m_window.duplicatePercent() >= kHighPacketPercent},
        {AudioErrorType::kHighNaks,
         mulDiv(counts.m_naks, 100, counts.m_packets) >= kHighNakPercent},
        {AudioErrorType::kLossFrame, m_badRate >= kHighBadRate},
        {AudioErrorType::kSysPlay, isSystemPlayShort()},
        {AudioErrorType::kPlayDelay, m_window.m_playDelay.average() >= kHighDelayMs},
        {AudioErrorType::kTotalDelay, m_window.m_totalDelay.average() >= kHighDelayMs},
        {AudioErrorType::kUnfullPub, isPublishUnfull()},
    };
    for (const auto& [type, found] : findings) {
        if (found) {
            addError(type);
        }
    }
    // The lock is taken only after the loop, because addError takes the same mutex and a
    // std::mutex can't be locked twice by one thread. The queue also holds what was added since
    // the last window, such as no-audio findings, so these join the errors found just now.
    const std::lock_guard lock(m_errorMutex);
    m_window.m_errors.insert(m_newErrors.begin(), m_newErrors.end());
    m_newErrors.clear();
}

bool AudioReceiverQualityStatics::checkBadAudio() const {
    // The key is the length of the run less one, so a logged loss of 0 means runs of a single
    // frame.
    for (const auto& [key, times] : m_window.m_lossRunHistogram) {
        logMessage(kLogInfo, "%s continue loss stat.(loss:%u,times:%u)", LogTag::kAudioStatics, key,
                   times);
    }
    const AudioPlayStatRecord& play = m_window.m_play;
    // The window is dressed up as a minute so that the minute's grading can be used. The values
    // are matched by position and must follow the order of the record's fields.
    const AudioMinuteRecord record{play.m_played, play.m_netLost, play.m_discardedActive,
                                   m_window.m_lossRunHistogram};
    // Only the bad level counts as an error; an unknown level passes as well as the better ones.
    if (gradeAudio(record, isStrict(m_receiver)) != AudioKpiLevel::kBad) {
        return false;
    }
    logMessage(kLogInfo, "%s%s (uid:%llu,speaker:%llu)bad audio happens in last 20s.",
               LogTag::kAudioStatics, latencyTag(), audioRecv::myUid(), m_receiver.getUid());
    return true;
}

bool AudioReceiverQualityStatics::isSystemPlayShort() const {
    const u32 durationMs = m_window.m_durationMs;
    const u32 playedMs = m_window.m_play.m_sysPlayMs;
    // Play time says something only for a full window in push mode with no mute switch and no move
    // to the background. The duration is tested before 500 is taken from it, so the difference
    // can't wrap. In a window of 20000 ms, 19501 ms of play is enough and 19500 ms is short.
    if (audioRecv::isMuted() || audioRecv::isPullPlay() || m_window.m_hadMuteSwitch ||
        m_window.m_wentToBackground || durationMs < kFullWindowMs ||
        playedMs > durationMs - kShortfallMs) {
        return false;
    }
    logMessage(kLogInfo, "%s Find new audio system play error.(speaker:%llu %u-%u=%u)",
               LogTag::kAudioStatics, m_receiver.getUid(), durationMs, playedMs,
               durationMs - playedMs);
    return true;
}

bool AudioReceiverQualityStatics::isPublishUnfull() const {
    const AudioDecodeCounts& decode = m_window.m_decode;
    const u32 durationMs = m_window.m_durationMs;
    // The time the speaker's frames would fill if played end to end. With frames of 20 ms, 970 of
    // them make 19400 ms, which is short of a 20000 ms window by more than the 500 ms allowed,
    // while 980 make 19600 ms and pass.
    const u32 publishedMs = m_receiver.getFrameDuration() * decode.m_rawActive;
    // Inactive frames or net losses could explain the gap, so either one rules the finding out,
    // and a window with no active frames at all is not called unfull. Testing the duration first
    // keeps the subtraction from wrapping.
    if (decode.m_rawInactive != 0 || decode.m_rawActive == 0 || m_window.m_play.m_netLost != 0 ||
        durationMs <= kMinWindowForUnfullMs || publishedMs > durationMs - kShortfallMs) {
        return false;
    }
    logMessage(kLogWarning,
               "%s (uid:%llu) speaker may publish unfull. (statictime %ums) %u, %u, %u",
               LogTag::kAudioStatics, m_receiver.getUid(), durationMs, decode.m_rawActive,
               m_receiver.getFrameDuration(), publishedMs);
    return true;
}

u32 AudioReceiverQualityStatics::analyzeNoAudioReason(u32 downlinkLossPercent) const {
    logMessage(kLogInfo, "%s (uid:%llu,speaker:%llu)No audio happened.(times:%u)",
               LogTag::kAudioStatics, audioRecv::myUid(), m_receiver.getUid(),
               m_window.m_noAudioFindings);
    const u64 streamId = m_receiver.getStreamId();
    const AudioLinkState link = linkState();
    const auto down = audioRecv::statics().getLinkDisconnectTimes();
    const AudioDecodeCounts& decode = m_window.m_decode;
    // In pull mode the four rules that depend on this are switched off, as part of their counts is
    // not collected there and would look like a failure.
    const bool decodes = !audioRecv::isPullPlay();
    // The first rule that holds is the answer, so the order matters: host, links and speaker come
    // first, then the stages from packets to play. When packets arrived but gave no frames,
    // nothing was decoded or played either, yet the result is kNoFrames, the earliest stage that
    // failed. Moving a later stage up would hide the cause behind its effect.
    const std::pair<NoAudioReason, bool> rules[] = {
        {kHostSuspended, audio_play::askHost(SubscribeStreamMsg::kIsSuspended, streamId)},
        {kHostNotPlaying, !audio_play::askHost(SubscribeStreamMsg::kIsPlaying, streamId)},
        {kLinkNotReady, !link.m_tcp.m_ready && !link.m_udp.m_ready},
        {kTcpDown, down.m_tcpMs >= kDisconnectedMs},
        {kUdpDown, down.m_udpMs >= kDisconnectedMs},
        {kNotSpeaking, m_window.m_speakingChecks == 0},
        {kNoPackets, m_window.m_packets.m_packets == 0},
        {kNoFrames, m_window.m_packets.m_frames == 0},
        {kNothingPending, decodes && decode.m_pending == 0},
        {kNothingToDecode, decodes && decode.m_pushToDecode == 0},
        {kNothingDecoded, decodes && decode.m_decoded == 0},
        {kNothingToPlay, decodes && decode.m_toPlay == 0},
        {kNothingPlayed, m_window.m_play.m_played == 0},
        {kHeavyLoss, downlinkLossPercent > kSilencingLossPercent},
    };
    for (const auto& [reason, holds] : rules) {
        if (holds) {
            return reason;
        }
    }
    // This differs from the value a window starts with, so a report shows whether the silence was
    // analysed without result or not analysed at all.
    return kUnexplained;
}

std::map<u32, u32> AudioReceiverQualityStatics::buildReportItems() const {
    const AudioPacketCounts& counts = m_window.m_packets;
    const AudioDecodeCounts& decode = m_window.m_decode;
    const AudioPlayStatRecord& play = m_window.m_play;
    const u32 suspended =
        audio_play::askHost(SubscribeStreamMsg::kIsSuspended, m_receiver.getStreamId());
    const u32 playing =
        audio_play::askHost(SubscribeStreamMsg::kIsPlaying, m_receiver.getStreamId());
    std::map<u32, u32> items = {
        {kHostState, suspended << 1 | playing},
        {kUserFlag, VXUserInfo::instance()->getAudioReportFlag()},
        {kSpeaker, static_cast<u32>(m_receiver.getUid())},
        {kHasVideo, hasVideo(m_receiver)},
        {kMuted, audioRecv::isMuted()},
        {kSpeaking, m_window.m_speakingChecks != 0},
        {kCodec, m_receiver.getCodetype()},
        {kDuration, m_window.m_durationMs},
        {kPackets, counts.m_packets},
        {kXorFec, counts.m_xorFec},
        {kNaks, counts.m_naks},
        {kLostPackets, counts.m_lost},
        {kRaw, decode.raw()},
        {kDecoded, decode.m_decoded},
        {kPlayed, play.m_played},
        {kLostFrames, play.m_netLost},
        {kDiscarded, play.m_discardedActive},
        {kTotalRtt, m_totalRtt.getAverage()},
        {kPlayDelay, m_window.m_playDelay.average()},
        {kTotalDelay, m_window.m_totalDelay.average()},
        {kErrors, audioErrorBits(m_window.m_errors).m_low},
        {kJitterLow, decode.m_jitterLow},
        {kJitterHigh, decode.m_jitterHigh},
        {kNetLate, decode.m_netLate},
        {kPlayLate, play.m_outdated},
        {kNoAudioReason, m_window.m_noAudioReason},
        {kHostPlaying, playing},
        {kLowLatency, audioRecv::isLowLatency()},
        {kAddition, decode.m_addition},
        {kGap, play.m_stalls},
        {kFrames, counts.m_frames},
        {kParseFailures, counts.m_parseFailures},
        {kMissNotPlaying, decode.m_missNotPlaying},
        {kMissNotReady, decode.m_missNotReady},
        {kInvalid, decode.m_invalid},
        {kRsFec, counts.m_rsFec},
        {kRecoveredAccepted, counts.m_recoveredAccepted},
        {kRsRebuilt, counts.m_rsRebuilt},
        {kDiscardedInactive, play.m_discardedInactive},
        {kNoticeNoAudio, m_lastNotice.m_noAudio},
        {kMaxRawFrames, decode.m_maxRawFrames},
        {kPending, decode.m_pending},
        {kPushToDecode, decode.m_pushToDecode},
        {kToPlay, decode.m_toPlay},
        {kRawInactive, decode.m_rawInactive},
        {kVolume, m_window.volume()},
        {kPlayerDelay, decode.m_playerDelayMs},
        {kIgnored,
         AudioManager::instance()->getAudioDisableUserList().isIgnored(m_receiver.getUid())},
        {kNetLossRate, m_netLossRate},
    };
    // The item is left out, not sent as zero, when the window was cut short or when more play time
    // was counted than the window lasted.
    if (m_window.m_durationMs >= kFullWindowMs && play.m_sysPlayMs <= m_window.m_durationMs) {
        items[kSysPlay] = play.m_sysPlayMs;
    }
    return items;
}

void AudioReceiverQualityStatics::sendWindowReports() {
    const VXUserInfo& user = *VXUserInfo::instance();
    std::map<u32, u32> items = buildReportItems();
    // Passed on before the last two items are added below, so the audio-only flag and the bad rate
    // go out only with the report over the signal channel.
    audioRecv::statics().addSpeakerStatics(m_receiver.getUid(), items);

    AudioPlayQualityEvent event;
    event.m_topSid = user.getTopSid();
    event.m_subSid = user.getSubSid();
    event.m_speakerUid = m_receiver.getUid();
    event.m_playedFrames = m_window.m_play.m_played;
    event.m_lostFrames = m_window.m_play.m_netLost;
    event.m_discardedFrames = m_window.m_play.m_discardedActive;
    event.m_durationMs = m_window.m_durationMs;
    host::deliver(event);

    items[kAudioOnly] = m_receiver.isAudioOnly();
    items[kBadRate] = m_badRate;
    StaticsViaSig::reportAudioFrameStats(m_receiver.getUid(), items, user.getTransVersion());
    m_receiver.getDiagnose().reportDiagnose();
}

void AudioReceiverQualityStatics::logErrors() const {
    if (m_window.m_errors.empty()) {
        return;
    }
    StringBuilder text;
    text.appendString("[errors:");
    // The set is sorted, so the types appear in rising order: errors 1 and 3 are written as
    // [errors:1,3,].
    for (const AudioErrorType type : m_window.m_errors) {
        text.appendFormat("%u,", static_cast<u32>(type));
    }
    text.appendString("]");
    // Without a finding the reason still has its starting value, so it is not written.
    if (m_window.m_noAudioFindings != 0) {
        text.appendFormat("[noaudiorsn:%u]", m_window.m_noAudioReason);
    }
    logMessage(kLogWarning, "%s (uid: %llu) Audio quality error happens.[%s]",
               LogTag::kAudioStatics, m_receiver.getUid(), text.c_str());
}

void AudioReceiverQualityStatics::logDownloadReport() const {
    const AudioPacketCounts& counts = m_window.m_packets;
    const AudioDecodeCounts& decode = m_window.m_decode;
    const AudioPlayStatRecord& play = m_window.m_play;
    const AudioLinkState link = linkState();
    StringBuilder text;
    text.appendFormat(
        "(speaker %llu checks %u noaudio %u) (totalrtt %u playdelay %u totaldelay %u "
        "jitterrange[%u,%u]) ",
        m_receiver.getUid(), m_window.m_speakingChecks, m_lastNotice.m_noAudio,
        m_totalRtt.getAverage(), m_window.m_playDelay.average(), m_window.m_totalDelay.average(),
        decode.m_jitterLow, decode.m_jitterHigh);
    text.appendFormat("(rtt %u,%u rto %u %ux mp) ", link.m_tcp.m_rttMs, link.m_udp.m_rttMs,
                      audioRecv::rttEstimator().getRto(), link.m_twoProxies ? 2 : 1);
    // The bracket opened here is closed at the end of the next piece, so the two must stay
    // together and in this order.
    text.appendFormat(
        "(frame sysplay %u recv %u raw %u=%u+%u invalid %u pending %u pushToDecode %u decoded %u "
        "addition %u miss %u+%u",
        play.m_sysPlayMs, counts.m_frames, decode.raw(), decode.m_rawActive, decode.m_rawInactive,
        decode.m_invalid, decode.m_pending, decode.m_pushToDecode, decode.m_decoded,
        decode.m_addition, decode.m_missNotPlaying, decode.m_missNotReady);
    // Discards appear as active plus inactive. Both rates are turned from ten-thousandths into
    // percent; the division by 100.0 keeps the two decimals that an integer division would drop.
    text.appendFormat(
        " play %u loss %u discard %u+%u contdiscard %u volume %u dcspent %u,%u netlate %u playlate "
        "%u playerDelay %u gap %u netlossrate %.2f%% badrate %.2f%%)",
        play.m_played, play.m_netLost, play.m_discardedActive, play.m_discardedInactive,
        decode.m_contDiscard, m_window.volume(), decode.m_decodeSpentMs, decode.m_slowDecodes,
        decode.m_netLate, play.m_outdated, decode.m_playerDelayMs, play.m_stalls,
        m_netLossRate / 100.0, m_badRate / 100.0);
    // The checksum figure is fixed text, not a measurement. The sequence range is half the
    // distance between the window's first and last number, so 1000 to 3000 is shown as 1000.
    text.appendFormat(
        "(packet recv %u fec %u rsfec [%u,%u,%u] parsefail %u checksum 0 seqrange %u naks %u "
        "validnaks %u duplicated %u rloss %u frames %u pktlossrate %u%% duprate %u%% duration %u) ",
        counts.m_packets, counts.m_xorFec, counts.m_rsFec, counts.m_recoveredAccepted,
        counts.m_rsRebuilt, counts.m_parseFailures, (m_lastSeq - m_firstSeq) / 2, counts.m_naks,
        counts.m_validNaks, counts.m_duplicated, counts.m_lost, counts.m_frames,
        m_window.pktLossPercent(), m_window.duplicatePercent(), m_window.m_durationMs);
    text.appendFormat(
        "(once mute %u backgroud %u inbackgroud %u type %u hasvideo %u)(1x cpu 0 mem 0 freq [0] "
        "app [0] %s)",
        m_window.m_hadMuteSwitch, m_window.m_wentToBackground, m_inBackground,
        m_receiver.getCodetype(), hasVideo(m_receiver),
        VXUserInfo::instance()->getAudioReportFlag() ? "yes" : "no");
    logMessage(kLogInfo, "%s%s audio download report. %s mode %s", LogTag::kAudioStatics,
               latencyTag(), playModeText(), text.c_str());
}

void AudioReceiverQualityStatics::startNextWindow() {
    // The fresh window has zero counts, an empty error set and the reason for silence back at its
    // not-analysed value. The old one lives on in the local copy until its figures have been added
    // to the period.
    const Window closed = std::exchange(m_window, {});
    using Counts = AudioPacketCounts;
    // These are the packet counts that the five-minute line prints; a further one would have to be
    // added here as well as there. Play, raw and decoded frames are missing on purpose of counting
    // once: they reach the period each second during collection.
    for (const auto field : {&Counts::m_packets, &Counts::m_xorFec, &Counts::m_rsFec,
                             &Counts::m_recoveredAccepted, &Counts::m_rsRebuilt}) {
        m_period.m_packets.*field += closed.m_packets.*field;
    }
    m_period.m_playDelayMs = blend(m_period.m_playDelayMs, closed.m_playDelay.average());
    m_period.m_totalDelayMs = blend(m_period.m_totalDelayMs, closed.m_totalDelay.average());
    // Bits are only ever set, so an error found in a single window still shows in the period's
    // line.
    m_period.m_errorBits |= audioErrorBits(closed.m_errors).m_low;
    // The next window's sequence range begins where this one ended.
    m_firstSeq = m_lastSeq;
}

void AudioReceiverQualityStatics::sendFiveMinuteKpi() {
    // Taken out whole, so the next period starts from zero, and its first delay average is taken
    // over unhalved by blend.
    const Period period = std::exchange(m_period, {});
    StringBuilder text;
    // The grading also writes its details into the text, which is logged next and then cleared to
    // build the second line.
    const char* level =
        kpiLevelName(computeFiveMinuteKpi(period.m_minutes, isStrict(m_receiver), text));
    logMessage(kLogInfo, "%s%s %s audio 5min quality %s ret %s", LogTag::kAudioStatics,
               latencyTag(), playModeText(), text.c_str(), level);

    const AudioPacketCounts& counts = period.m_packets;
    const AudioPlayStatRecord& play = period.m_play;
    // Inactive discards are left out of this rate altogether, unlike in evaluateWindow, where they
    // are part of the total. With 910 played, 60 lost and 30 discarded active frames, 90 of 1000
    // are bad, which prints as 9.00 %.
    const u32 badFrames = play.m_netLost + play.m_discardedActive;
    const auto uplink = audioRecv::statics().getServerUploadLinkCounts();
    const auto downlink = audioRecv::statics().getServerSentAndReceived();
    const AudioLinkState link = linkState();
    text.clear();
    text.appendFormat("(totalrtt:%u playdelay:%u totaldelay:%u badrate:%.2f%% errors:0x%08X)",
                      m_totalRtt.getAverage(), period.m_playDelayMs, period.m_totalDelayMs,
                      mulDiv(badFrames, kRateScale, play.m_played + badFrames) / 100.0,
                      period.m_errorBits);
    text.appendFormat(
        "(pktrecv:%u fecrecv:%u rsfec[:%u,%u,%u] raw:%u decoded:%u play:%u loss:%u discard:%u+%u)",
        counts.m_packets, counts.m_xorFec, counts.m_rsFec, counts.m_recoveredAccepted,
        counts.m_rsRebuilt, period.m_raw, period.m_decoded, play.m_played, play.m_netLost,
        play.m_discardedActive, play.m_discardedInactive);
    // Taking a percentage moves the meter's marks, so each meter may be asked only once per
    // period. Their order within the argument list does not matter, since uplink and downlink have
    // separate meters. The downlink also has a meter of its own for windows, whose marks move more
    // often and would spoil the five-minute figure.
    text.appendFormat(
        "(speaker:%llu rtt:%u,%u loss:%u%%,%u%% linkstate:%s,%s,%s,%s hasvideo:%u %s)",
        m_receiver.getUid(), link.m_tcp.m_rttMs, link.m_udp.m_rttMs,
        m_periodUplinkLoss.takePercent(uplink.m_sent, uplink.m_received),
        m_periodDownlinkLoss.takePercent(downlink.m_sent, downlink.m_received),
        link.m_tcp.m_ready ? "ok" : "nok", link.m_udp.m_ready ? "ok" : "nok",
        link.m_tcp.m_silent ? "nodata" : "ok", link.m_udp.m_silent ? "nodata" : "ok",
        hasVideo(m_receiver), audioRecv::isMuted() ? "mute" : "unmute");
    logMessage(kLogInfo, "%s%s (uid:%llu,speaker:%llu)send audio 5min kpi result.(5minkpi:%s)%s",
               LogTag::kAudioStatics, latencyTag(), audioRecv::myUid(), m_receiver.getUid(), level,
               text.c_str());
}

}  // namespace VXMediaTrans
