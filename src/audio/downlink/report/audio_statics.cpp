// The counting and the periodic work of the audio statistics.

#include "audio/downlink/report/audio_statics.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <vxmediatrans/events/audio_play.h>

#include "audio/audio_config_manager.h"
#include "audio/audio_manager.h"
#include "audio/downlink/play_context.h"
#include "audio/downlink/report/report_context.h"
#include "audio/downlink/stats/audio_receive_records.h"
#include "core/link_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "net/link/link_base.h"
#include "video/link/video_link.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioStatics;

// The upload report, the link check and the FEC log share this length, but each has its own stamp
// and so its own rhythm.
constexpr u32 kReportPeriodMs = 20000;
constexpr u32 kMinuteMs = 60000;
constexpr u32 kQuarterMs = 900000;
// At leave a shorter period is enough for a last upload report; one that began less than 5 s ago
// is not reported.
constexpr u32 kMinUploadPeriodAtLeaveMs = 5000;
constexpr u32 kMinLinkPeriodAtLeaveMs = 3000;
constexpr u32 kChannelStateWaitMs = 30000;
constexpr u32 kLongDisconnectMs = 5000;
constexpr u32 kMaxDelayMs = 600000;
// Longer runs share the last slot: a run of 1 goes to slot 0, runs of 40 and 55 both go to slot
// 39.
constexpr u32 kLongestLossRun = 40;
constexpr u32 kLogEveryNthNotice = 10;

/// Starts a period at the first call. Once it is over, starts the next and gives its length.
std::optional<u32> closePeriod(u32& stamp, u32 periodMs, u32 now) {
    // Zero means that no period is running, which is why clearing a stamp restarts the wait in
    // full.
    if (stamp == 0) {
        stamp = now;
    }
    if (!seqNotOlder(now, stamp + periodMs)) {
        return std::nullopt;
    }
    // The next period starts now, not at the planned end. With a stamp of 1000 and a period of
    // 20000, a call at 21500 gives 20500 and sets the stamp to 21500.
    return now - std::exchange(stamp, now);
}

const char* okText(bool ok) {
    return ok ? "ok" : "nok";
}

}  // namespace

AudioStatics::AudioStatics() {
    setStartTime(host::tickCount());
}

void AudioStatics::reset() {
    restart(kFlaggedFrames, kLinkBytes);
    // No upload report goes out for the first period after a reset; afterUploadReport asks the
    // host again at its end.
    m_uploadReportEnabled = false;
    m_publishFlow.clear();
    m_speakers.clear();
    m_downlinkFlow.reset();
    m_state = {};
    // Has to follow the clearing of m_state, which would otherwise wipe the start time and the two
    // stamps.
    setStartTime(host::tickCount());

    const std::lock_guard lock(m_lock);
    m_shared = {};
}

// The no-data stamps start here rather than at 0, so the wait for the first bytes runs from the
// start and not from the first check.
void AudioStatics::setStartTime(u32 now) {
    m_state.m_startTime = now;
    m_state.m_tcpNoDataStamp = now;
    m_state.m_udpNoDataStamp = now;
}

// Both ends are included. Callers name ranges by their first and last counter, so a counter's
// place in the enum decides which restarts clear it.
void AudioStatics::restart(Counter first, Counter last) {
    for (std::size_t counter = first; counter <= last; ++counter) {
        m_counters[counter].reset();
    }
}

// The copy lets a reader work on a consistent set of figures without holding the lock.
AudioStatics::Shared AudioStatics::copyShared() const {
    const std::lock_guard lock(m_lock);
    return m_shared;
}

// Counting

void AudioStatics::countVoicePacketSent() {
    count(kVoiceSent);
    count(kPacketsSent);
    count(kUpNormalPackets);
}

void AudioStatics::countRsFecPacketSent() {
    count(kUpFecPackets);
    count(kRsFecSent);
}

// The reason is an offset into a run of counters. One beyond the run is left out of the breakdown
// but still counts in the totals.
void AudioStatics::countTimeoutResend(u32 reason) {
    if (reason <= kLastTimeoutResendsByReason - kTimeoutResendsByReason) {
        m_counters[kTimeoutResendsByReason + reason].add();
    }
    count(kTimeoutResends);
    count(kUpResendPackets);
}

// The member pointer selects which accumulator gets the value. Delays above ten minutes are
// dropped and so cannot distort the figures.
void AudioStatics::addDelay(ValueAccumulator Shared::*delays, u32 ms) {
    if (ms <= kMaxDelayMs) {
        const std::lock_guard lock(m_lock);
        (m_shared.*delays).add(ms);
    }
}

void AudioStatics::onFramePushed(u32 pushTime, bool frameFlag) {
    count(frameFlag ? kFlaggedFrames : kUnflaggedFrames);
    const std::lock_guard lock(m_lock);
    // The exchange stores this push time and yields the one before. afterUploadReport clears the
    // maximum but not the last push time, so a pause across two periods is still measured.
    const u32 intervalMs = stampSpan(std::exchange(m_shared.m_lastPushTime, pushTime), pushTime);
    m_shared.m_maxPushIntervalMs = std::max(m_shared.m_maxPushIntervalMs, intervalMs);
}

u32 AudioStatics::addPublishVolume(u32 level) {
    count(kPublishVolume, level);
    return peek(kPublishVolume);
}

// Two counters, because they are emptied at different moments: one when the minute closes, the
// other when a speaking notice is judged.
void AudioStatics::countPlayedFrames(u64 uid, u32 frames) {
    if (frames != 0) {
        count(kPlayedFrames, frames);
        count(kPlayedSinceNotice, frames);
        m_speakers.onPlayed(uid);
    }
}

void AudioStatics::addContinuousLoss(u32 runLength) {
    if (runLength != 0) {
        const std::lock_guard lock(m_lock);
        ++m_shared.m_lossRuns[std::min(runLength, kLongestLossRun) - 1];
    }
}

// Recorded twice, here and in the two methods below: one counter feeds the periodic FEC log, the
// other the minute's figures, and neither reader may empty the other's.
void AudioStatics::countDownlinkFecPacket() {
    count(kDownFecPackets);
    count(kRsFecReceived);
}

void AudioStatics::countRsFecRecovered() {
    count(kDownRecovered);
    count(kRsFecRecovered);
}

void AudioStatics::addRsFecFailed(u32 packets) {
    count(kDownFailed, packets);
    count(kRsFecFailed, packets);
}

void AudioStatics::addSpeakerStatics(u64 uid, const KeyMap& figures) {
    const std::lock_guard lock(m_lock);
    m_shared.m_speakerFigures[static_cast<u32>(uid)].push_back(figures);
}

void AudioStatics::markLinkActive(LinkBase* link) {
    if (link != nullptr) {
        link->onRecvActivity();
    }
}

void AudioStatics::onNewMasterChannelLogined() {
    count(kMasterLogins);
    // Called for its clearing effect, the value itself is not needed.
    take(kVoiceSent);
    m_state.m_uplinkLoss = 0;
    m_state.m_downlinkLoss = 0;
    m_state.m_uplinkVoiceLoss = 0;
    logMessage(kLogInfo, "%s new master audio channel logined.", kTag);
}

u32 AudioStatics::countChannelConnected(bool isTcp) {
    const Counter counter = isTcp ? kTcpConnects : kUdpConnects;
    count(counter);
    return peek(counter);
}

void AudioStatics::onMuteSwitch(bool muted) {
    addAudioError(muted ? AudioErrorType::kMuteAudio : AudioErrorType::kUnmuteAudio);
}

void AudioStatics::addAudioError(AudioErrorType type) {
    std::unique_lock lock(m_lock);
    // The error goes into two sets, so that afterUploadReport can clear the upload set and leave
    // the play set as it is.
    m_shared.m_playErrors.insert(type);
    m_shared.m_uploadErrors.insert(type);
    const auto total = static_cast<int>(m_shared.m_uploadErrors.size());
    lock.unlock();
    logMessage(kLogWarning, "%s%s Find new audio error.(error:%u %s total:%d)", kTag,
               audio_play::isLowLatency() ? LogTag::kLowlate : "", static_cast<u32>(type),
               audioErrorTypeName(type), total);
}

// Speaking notices

void AudioStatics::innerOnIAmSpeaking(u64 uid, bool canSpeak, const SpeakingNotice& notice) {
    const u32 now = host::tickCount();
    passNoticeToReceiver(uid, canSpeak, notice, now);
    // Silence in the first 10 s after the start proves nothing. If frames were played, the check
    // goes on even that early.
    if (peek(kPlayedSinceNotice) == 0 &&
        !seqNotOlder(now, m_state.m_startTime + AudioSpeakerRecords::kGraceMs)) {
        logMessage(kLogInfo, "%s innerOnIAmSpeaking stayTime to short", kTag);
        return;
    }
    if (!m_speakers.onNotice(uid, notice.m_clientType, now)) {
        return;
    }

    // Taken after both early returns, so an ignored notice leaves the played frames for the next
    // one that counts.
    const u32 played = take(kPlayedSinceNotice);
    count(kChecks);
    if (played == 0) {
        count(kNoSounds);
        logMessage(kLogWarning,
                   "%s speaker is speaking,but me no audio.(subsid:%llu uid:%llu seqnum:%u)", kTag,
                   notice.m_subSid, uid, notice.m_seq);
    }
    if (peek(kChecks) % kLogEveryNthNotice == 0) {
        logMessage(kLogInfo,
                   "%s speaker is speaking.(subsid:%llu uid:%llu seqnum:%u clienttype:%u "
                   "canspeak:%s)(me checks:%u nosounds:%u play:%u)",
                   kTag, notice.m_subSid, uid, notice.m_seq, notice.m_clientType, okText(canSpeak),
                   peek(kChecks), peek(kNoSounds), played);
    }
}

// Notices without a receiver are counted, and the 10th, 20th and so on are logged to keep the log
// short.
void AudioStatics::passNoticeToReceiver(u64 uid, bool canSpeak, const SpeakingNotice& notice,
                                        u32 now) {
    if (audio_report::tellReceiver(uid, notice, now)) {
        return;
    }
    count(kNotFinds);
    if (peek(kNotFinds) % kLogEveryNthNotice == 0) {
        logMessage(kLogWarning,
                   "%s (no audio)Not find receiver speaker.(speaker:%llu subsid:%llu seqnum:%u "
                   "times:%u canspeak:%s)",
                   kTag, uid, notice.m_subSid, notice.m_seq, peek(kNotFinds), okText(canSpeak));
    }
}

// Periodic work

void AudioStatics::onTimer(u32 now) {
    checkLinkStaticsRequest(now);
    checkUploadReport(now, /*leave=*/false);
    if (const auto elapsedMs = closePeriod(m_state.m_minuteStamp, kMinuteMs, now)) {
        reportMinute(now, *elapsedMs);
    }
    // Stands after the minute's work, so a minute that closes in the same call is already among
    // the loss figures sent here.
    if (closePeriod(m_state.m_quarterStamp, kQuarterMs, now)) {
        sendContLossStatics();
        sendAudioStatPer15M();
    }
    checkChannelAudioState(now);
    if (closePeriod(m_fecLogStamp, kReportPeriodMs, now)) {
        logFec20s();
    }
}

// The minute is closed first, whatever its length, so that its figures are in the loss statistics
// sent after it. The upload report still needs its shorter minimum period.
void AudioStatics::sendLeaveReports(u32 now) {
    reportMinute(now, 0);
    sendAudioStatPer15M();
    sendContLossStatics();
    checkUploadReport(now, /*leave=*/true);
}

void AudioStatics::checkLinkStaticsRequest(u32 now) {
    const auto& config = AudioManager::instance()->getAudioConfigManager().getServerConfig();
    if (!config.getBigDataSwitch()) {
        // Switching the feature off clears the stamp. Once it is on again a full interval passes
        // before the first request, instead of one going out at once for the time it was off.
        m_state.m_linkRequestStamp = 0;
    } else if (closePeriod(m_state.m_linkRequestStamp, config.getBigDataInterval(), now)) {
        sendLinkStaticsRequest();
    }
}

void AudioStatics::checkUploadReport(u32 now, bool leave) {
    const u32 periodMs = leave ? kMinUploadPeriodAtLeaveMs : kReportPeriodMs;
    if (const auto elapsedMs = closePeriod(m_state.m_uploadStamp, periodMs, now)) {
        // The flag was set when the last period ended, so it tells whether the host was publishing
        // as this one began.
        if (m_uploadReportEnabled) {
            sendAudioUpload20sStatics(*elapsedMs, now);
        }
        // Runs even when nothing was sent, so that figures from an unreported period do not run
        // into the next. It must follow the sending, as it clears what the report is made of.
        afterUploadReport();
    }
}

void AudioStatics::afterUploadReport() {
    m_uploadReportEnabled = audio_play::askHost(SubscribeStreamMsg::kIsPublishing, 0);
    restart(kFlaggedFrames, kLastTimeoutResendsByReason);
    m_publishFlow.clear();

    const std::lock_guard lock(m_lock);
    m_shared.m_maxPushIntervalMs = 0;
    m_shared.m_publishDelay.reset();
    m_shared.m_encodeDelay.reset();
    m_shared.m_uploadErrors.clear();
}

void AudioStatics::checkLinks(u32 now, bool leave) {
    checkNoData(now);
    checkDisconnects(now, leave);
}

void AudioStatics::checkNoData(u32 now) {
    const auto check = [this, now](bool silent, u32& stamp, AudioErrorType error) {
        // The stamp moves only while the link is silent. A link that falls silent long after its
        // last stamp is therefore reported at the first check, then once per kSilentAfterMs while
        // the silence lasts.
        if (silent && closePeriod(stamp, audio_report::kSilentAfterMs, now)) {
            addAudioError(error);
        }
    };
    const AudioLinkState link = audio_report::getLinkState(now);
    check(link.m_tcp.m_silent, m_state.m_tcpNoDataStamp, AudioErrorType::kTcpNoData);
    check(link.m_udp.m_silent, m_state.m_udpNoDataStamp, AudioErrorType::kUdpNoData);
}

void AudioStatics::checkDisconnects(u32 now, bool leave) {
    const u32 periodMs = leave ? kMinLinkPeriodAtLeaveMs : kReportPeriodMs;
    if (!closePeriod(m_state.m_linkCheckStamp, periodMs, now)) {
        return;
    }
    const VideoLink* link = LinkManager::instance()->getVideoLinkManager()->getFirstVideoLink();
    // Reading a channel also resets its statistics, so the same outage is not added to the sum
    // twice. Without a link both times are 0 and no error is raised.
    const auto takeTime = [this, link](Channel channel, AudioErrorType error) -> u32 {
        if (link == nullptr) {
            return 0;
        }
        LinkStatics& statics = link->getLinkStatics(channel);
        const u32 ms = statics.getDisconnectedTime();
        statics.reset();
        // The limit applies to the time gathered since the last check: 5000 ms raises the error,
        // 4999 ms does not.
        if (ms >= kLongDisconnectMs) {
            addAudioError(error);
        }
        return ms;
    };
    m_state.m_lastDisconnect = {takeTime(Channel::kTcp, AudioErrorType::kTcpDisconnected),
                                takeTime(Channel::kUdp, AudioErrorType::kUdpDisconnected)};
    m_state.m_disconnectSum.m_tcpMs += m_state.m_lastDisconnect.m_tcpMs;
    m_state.m_disconnectSum.m_udpMs += m_state.m_lastDisconnect.m_udpMs;
}

void AudioStatics::checkChannelAudioState(u32 now) {
    // The counter is emptied by each notice that is judged, so this means frames played since
    // then, not since the start.
    const bool playing = peek(kPlayedSinceNotice) != 0;
    // Sent once until reset clears the flag: as soon as something plays, or else 30 s after the
    // start.
    if (m_state.m_channelStateSent ||
        (!playing && !seqNotOlder(now, m_state.m_startTime + kChannelStateWaitMs))) {
        return;
    }
    m_state.m_channelStateSent = true;

    using Event = ChannelAudioStateEvent;
    // A check means that a speaker was announced, so silence then counts as a speaker not heard;
    // without one, nobody spoke.
    const u32 silence = peek(kChecks) != 0 ? Event::kSpeakerNotHeard : Event::kNobodySpeaks;
    Event event;
    event.m_state = playing ? Event::kPlaying : silence;
    event.m_topSid = VXUserInfo::instance()->getTopSid();
    event.m_subSid = VXUserInfo::instance()->getSubSid();
    logMessage(kLogInfo, "%s channelAudioState %llu %llu %u", kTag, event.m_topSid, event.m_subSid,
               event.m_state);
    host::deliver(event);
}

void AudioStatics::reportMinute(u32 now, u32 elapsedMs) {
    closeMinute();
    send60sStatics();
    sendPlayReportAndReset(now, elapsedMs);
}

void AudioStatics::closeMinute() {
    // The values are listed in the order of Minute's fields. Each take also starts that counter's
    // next minute.
    const Minute minute{take(kPlayedFrames), take(kLostFrames),    take(kDiscardedFrames),
                        take(kRsFecSent),    take(kRsFecReceived), take(kRsFecRecovered),
                        take(kRsFecFailed)};
    m_state.m_lastMinute = minute;
    // The downlink totals keep running, so the minute's share is a difference: 5200 sent now
    // against 5000 at the last close gives 200.
    const SentAndReceived before = std::exchange(m_downlinkTotalsAtMinute, m_downlinkTotals);
    m_state.m_contLoss.m_frameStats.push_back({minute.m_played, minute.m_lost, minute.m_discarded,
                                               m_downlinkTotals.m_sent - before.m_sent,
                                               m_downlinkTotals.m_received - before.m_received});
    const std::lock_guard lock(m_lock);
    // One entry is added here and one to m_frameStats above, which keeps the two lists in step,
    // minute by minute.
    m_state.m_contLoss.m_lossRuns.push_back(std::exchange(m_shared.m_lossRuns, {}));
}

void AudioStatics::logFec20s() {
    // Turns bytes into kilobits per second over 20 s, as 20480 is 20 times 1024: 51200 bytes give
    // 20. The length is taken as fixed, not measured.
    constexpr double kKbpsPerByte = 8.0 / 20480;
    // Without traffic in a direction its line is left out, which also keeps the ratios from
    // dividing by 0.
    if (const double total = peek(kUpTotalBytes); total > 0) {
        const double fec = peek(kUpFecBytes);
        const double resend = peek(kUpResendBytes);
        logMessage(kLogInfo,
                   "audioFec 20s up,Cnt [fec:%u, rsdCnt:%u, nor:%u] Flow[fec:%.3f kb, rsd:%.3f kb, "
                   "nor:%.3f kb] Ratio[fec:%.3f rsd:%.3f rdd:%.3f]",
                   peek(kUpFecPackets), peek(kUpResendPackets), peek(kUpNormalPackets),
                   fec * kKbpsPerByte, resend * kKbpsPerByte, total * kKbpsPerByte, fec / total,
                   resend / total, (fec + resend) / total);
    }
    if (const double total = peek(kDownTotalBytes); total > 0) {
        const double fec = peek(kDownFecBytes);
        const double resend = peek(kDownResendBytes);
        logMessage(kLogInfo,
                   "audioFec 20s down,Cnt [fec:%u, rsd:%u, nor:%u] Flow[fec:%.3f kb,rsd:%.3f kb,"
                   "nor:%.3f kb] Ratio[fec:%.3f,rsd %.3f,rdd:%.3f] recovred:%u failed:%u]",
                   peek(kDownFecPackets), peek(kDownResendPackets), peek(kDownNormalPackets),
                   fec * kKbpsPerByte, resend * kKbpsPerByte, total * kKbpsPerByte, fec / total,
                   resend / total, (fec + resend) / total, peek(kDownRecovered), peek(kDownFailed));
    }
    // Cleared after both directions are logged, so the next line covers its own period alone.
    restart(kUpFecPackets, kDownFailed);
}

}  // namespace VXMediaTrans
