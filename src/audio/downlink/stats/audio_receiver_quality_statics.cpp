// Collecting the figures, second by second.

#include "audio/downlink/stats/audio_receiver_quality_statics.h"

#include <algorithm>

#include "audio/downlink/playout/audio_decoded_frame_mgr.h"
#include "audio/downlink/playout/audio_frame_handler.h"
#include "audio/downlink/pull/audio_pull_play.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "video/downlink/sync/server_time_sync.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

// Gathers one speaker's figures and decides when they are due. The timer takes what the play and
// decode sides have counted since its last call and adds it to a window, a minute and a period;
// checkWindow and checkMinute then close whichever is over and pass it on for judging. Between
// ticks the receiver and the mute, background and speaking events write straight into the current
// window. None of that is locked; only the queue of new errors has a mutex, and the nak and
// accelerated-time counters are kept outside the window until they are taken.
constexpr u32 kWindowMs = 20000;
constexpr u32 kMinuteMs = 60000;
constexpr size_t kMinutesPerPeriod = 5;
constexpr u32 kDelayLogTicks = 20;
constexpr u32 kAccelerationReportTicks = 5;
constexpr u32 kLongestLossRun = 40;
constexpr u32 kNoAudioSettleMs = 10000;
constexpr u32 kNoAudioAfterMs = 20000;
constexpr u32 kSpeakingLogPeriod = 10;

// Gives both play modes one record shape. What the pull branch does not name, such as the net loss
// and the volume sums, keeps its default. The designators must stay in the order in which the
// record declares its fields.
AudioPlayStatRecord takePlayRecord(u64 streamId) {
    if (!audioRecv::isPullPlay()) {
        return audioRecv::decodedFrames().takePlayStat(streamId);
    }
    const AudioPullPlayStat pulled = audioRecv::pullPlay().takePlayStat(streamId);
    return {.m_sysPlayMs = pulled.m_playedMs,
            .m_played = pulled.m_out + pulled.m_criticalOut,
            .m_discardedActive = pulled.m_discardedActive,
            .m_discardedInactive = pulled.m_discardedInactive,
            .m_outdated = pulled.m_outdated,
            .m_stalls = pulled.m_emptyPulls};
}

// The list of member pointers decides what is summed. A record field that is missing from it would
// drop out of the window and the period without any compile error.
void accumulate(AudioPlayStatRecord& sum, const AudioPlayStatRecord& second) {
    using Record = AudioPlayStatRecord;
    for (const auto field :
         {&Record::m_sysPlayMs, &Record::m_played, &Record::m_netLost, &Record::m_discardedActive,
          &Record::m_discardedInactive, &Record::m_outdated, &Record::m_stalls,
          &Record::m_volumeSum, &Record::m_volumeSamples}) {
        sum.*field += second.*field;
    }
}

/// Calls `use` with the stream's decode-side counters, if it has any.
void withDecodeStatics(u64 streamId, auto use) {
    // A stream without counters is passed over silently, so callers can't count on the callback
    // running. In checkWindow the jitter and decode-time figures then stay at the zeros of a fresh
    // window.
    if (audioRecv::isPullPlay()) {
        if (const auto statics = audioRecv::pullPlay().getQualityStatics(streamId)) {
            use(*statics);
        }
    } else if (const auto handler = audioRecv::frameHandler(streamId)) {
        use(handler->getQualityStatics());
    }
}

/// The first call starts the stretch. Later ones give its length once it is over, and restart it.
std::optional<u32> takeElapsed(std::optional<u32>& start, u32 now, u32 lengthMs, bool force) {
    // With a length of 20000, a call at 1000 only sets the start, one at 20999 gives nothing, and
    // one at 21400 gives 20400 and starts the next stretch at 21400. A late tick thus lengthens
    // the stretch and no time is lost between two. A forced call that finds no start also just
    // sets it.
    if (!start) {
        start = now;
    } else if (force || seqNotOlder(now, *start + lengthMs)) {
        return now - *std::exchange(start, now);
    }
    return std::nullopt;
}

}  // namespace

// The last play stamp copies the reference, which works because members are initialised in
// declaration order and the reference is declared first. Starting both at the present tick means
// silence is measured from creation, not from zero.
AudioReceiverQualityStatics::AudioReceiverQualityStatics(AudioReceiver& receiver)
    : m_receiver(receiver),
      m_noAudioReference(host::tickCount()),
      m_lastPlayStamp(m_noAudioReference) {}

void AudioReceiverQualityStatics::onTimer(u32 tick, u32 now) {
    const u64 streamId = m_receiver.getStreamId();
    const bool logsDelays = tick % kDelayLogTicks == 0;
    // Collecting comes before the checks below, so the second that has just passed still counts in
    // a window or minute that closes on this tick.
    collectPlayRecord(now);
    withDecodeStatics(streamId, [this](auto& statics) { collectDecodeCounts(statics); });
    const auto collectDelays = [&](auto& playSide) {
        addPlayDelays(playSide.takeRecvToPlayDelays(streamId), logsDelays);
        calculateAudioTotalDelay(playSide.takeCaptureToPlayMap(streamId), logsDelays);
    };
    if (audioRecv::isPullPlay()) {
        collectDelays(audioRecv::pullPlay());
    } else {
        collectDelays(audioRecv::decodedFrames());
    }
    // The window has to close before the minute. Closing it adds its packets, delays and error
    // bits to the period, which checkMinute may send and reset; the other way round, a window
    // ending on the same tick would be counted in the next period.
    checkWindow(now, false);
    checkMinute(now, false);
    if (tick % kAccelerationReportTicks == 0) {
        audioRecv::report(streamId, ReportKey::kAudioFastPlayTime, m_acceleratedUs.take());
    }
}

// Keeps the window-before-minute order of the timer. A forced minute also sends the period,
// however few minutes it holds. If the timer has not run yet, both calls merely set their starts
// and nothing is reported.
void AudioReceiverQualityStatics::flushReports(u32 now) {
    checkWindow(now, true);
    checkMinute(now, true);
}

void AudioReceiverQualityStatics::collectPlayRecord(u32 now) {
    const u64 streamId = m_receiver.getStreamId();
    const AudioPlayStatRecord second = takePlayRecord(streamId);
    accumulate(m_window.m_play, second);
    accumulate(m_period.m_play, second);
    // The minute is graded on played, lost and discarded active frames only. Discarded inactive
    // frames go to the window and period sums but do not count against the minute.
    m_minute.m_play += second.m_played;
    m_minute.m_loss += second.m_netLost;
    m_minute.m_discard += second.m_discardedActive;
    // A second without played frames leaves the stamp where it is, and onSpeakerSpeaking reads its
    // age as the length of the silence.
    if (second.m_played != 0) {
        m_lastPlayStamp = now;
    }
    audioRecv::report(streamId, ReportKey::kAudioPlayFrames, second.m_played);

    for (const u32 length : audioRecv::decodedFrames().takeLossRuns(streamId)) {
        // A run of 1 frame gets key 0, a run of 3 gets key 2, and runs of 40 or more share key 39.
        // The lower bound of 1 keeps a length of 0 from wrapping round to a huge key when 1 is
        // subtracted.
        const u32 key = std::clamp(length, 1u, kLongestLossRun) - 1;
        ++m_window.m_lossRunHistogram[key];
        ++m_minute.m_lossRunHistogram[key];
    }
}

void AudioReceiverQualityStatics::collectDecodeCounts(AudioQualityStatics& statics) {
    const u64 streamId = m_receiver.getStreamId();
    AudioDecodeCounts& sum = m_window.m_decode;
    const auto frames = statics.takeFrameCounts();
    sum.m_rawActive += frames.m_rawSpeech;
    sum.m_rawInactive += frames.m_rawSilence;
    sum.m_pending += frames.m_pending;
    sum.m_pushToDecode += frames.m_ready;
    sum.m_contDiscard += statics.takeDiscardedFrames();
    sum.m_netLate += statics.takeLateFrames();
    sum.m_invalid += statics.takeFarAheadFrames();
    // Raw and decoded frames are added to the period here each second, so startNextWindow must not
    // add them again when the window closes.
    m_period.m_raw += frames.m_rawSpeech + frames.m_rawSilence;
    audioRecv::report(streamId, ReportKey::kAudioPendingFrames, frames.m_pending);
    audioRecv::report(streamId, ReportKey::kAudioToDecodeFrames, frames.m_ready);
    // In pull mode the window's decoded, addition, miss and to-play counts stay at zero. That is
    // why analyzeNoAudioReason leaves its decode rules out in this mode.
    if (audioRecv::isPullPlay()) {
        return;
    }
    const auto decodes = statics.takeDecodeCounts();
    sum.m_decoded += decodes.m_decoded;
    sum.m_addition += decodes.m_countDiff;
    sum.m_missNotPlaying += decodes.m_notPlaying;
    sum.m_missNotReady += decodes.m_decoderNotReady;
    sum.m_toPlay += decodes.m_playing;
    m_period.m_decoded += decodes.m_decoded;
    audioRecv::report(streamId, ReportKey::kAudioDecodeFrames, decodes.m_decoded);
    audioRecv::report(streamId, ReportKey::kAudioToPlayFrames, decodes.m_playing);
}

void AudioReceiverQualityStatics::addPlayDelays(const std::vector<u32>& delaysMs, bool log) {
    if (delaysMs.empty()) {
        return;
    }
    // The report gets the average of this second, while the window averages the single samples, so
    // busy seconds weigh more. One sample of 100 followed by a second with three of 200 makes 175
    // for the window, not 150.
    ValueAccumulator second;
    for (const u32 delayMs : delaysMs) {
        second.add(delayMs);
        m_window.m_playDelay.add(delayMs);
    }
    audioRecv::report(m_receiver.getStreamId(), ReportKey::kPlayAudioDelay, second.average());
    if (log) {
        logMessage(kLogInfo, "MediadelayInfo audio streamID:%llu,speakerUid:%llu playDelay:%u",
                   m_receiver.getStreamId(), m_receiver.getUid(), second.average());
    }
}

void AudioReceiverQualityStatics::calculateAudioTotalDelay(const std::map<u32, u32>& playTimes,
                                                           bool log) {
    const u64 uid = m_receiver.getUid();
    const u64 streamId = m_receiver.getStreamId();
    if (playTimes.empty()) {
        logMessage(kLogInfo, "%s calculateAudioTotalDelay sample empty, uid:%llu, streamID:%llu",
                   LogTag::kAudioStatics, uid, streamId);
        return;
    }
    ValueAccumulator second;
    for (const auto& [capStamp, playTime] : playTimes) {
        if (capStamp == 0) {
            logMessage(kLogWarning, "%s Failed key always = 0", LogTag::kAudioStatics);
            continue;
        }
        const auto delayMs =
            audioRecv::app().getServerTimeSync().calcDelay(uid, capStamp, playTime, true);
        // An empty result compares less than any number, so a sample without a delay fails this
        // test just as one at or below the bias does. What passes is strictly greater, so taking
        // the bias off can't wrap below zero.
        if (delayMs > ServerTimeSync::kDelayBiasMs) {
            second.add(*delayMs - ServerTimeSync::kDelayBiasMs);
            m_window.m_totalDelay.add(*delayMs - ServerTimeSync::kDelayBiasMs);
        }
    }
    audioRecv::report(streamId, ReportKey::kTotalAudioDelay, second.average());
    if (log) {
        logMessage(kLogInfo, "MediadelayInfo audio streamID:%llu, speakerUid:%llu totalDelay:%u",
                   streamId, uid, second.average());
    }
}

void AudioReceiverQualityStatics::checkWindow(u32 now, bool force) {
    const auto elapsedMs = takeElapsed(m_windowStart, now, kWindowMs, force);
    if (!elapsedMs) {
        return;
    }
    const u64 streamId = m_receiver.getStreamId();
    AudioDecodeCounts& decode = m_window.m_decode;
    // These figures are taken only when the window closes, so they describe the whole window and
    // are assigned, not added up. They must be in place before evaluateWindow, which reads the
    // window and then replaces it.
    withDecodeStatics(streamId, [&decode](AudioQualityStatics& statics) {
        const auto jitter = statics.takeJitterRange();
        const auto time = statics.takeDecodeTime();
        decode.m_jitterLow = jitter.m_smallest;
        decode.m_jitterHigh = jitter.m_largest;
        decode.m_decodeSpentMs = time.m_averageMs;
        decode.m_slowDecodes = time.m_slowDecodes;
        decode.m_maxRawFrames = statics.takeMaxRawFrames();
    });
    decode.m_playerDelayMs = audioRecv::isPullPlay()
                                 ? audioRecv::pullPlay().takeMaxHostBuffer(streamId)
                                 : audioRecv::decodedFrames().takeMaxHostBuffer(streamId);
    // Naks may be added from any thread, so they wait in their own counter and enter the window
    // only here. Those that arrive during the judging fall into the next window.
    m_window.m_packets.m_naks = m_naks.take();
    // This is the measured length, which may be above 20 s after a late tick or below it after a
    // flush. The checks for short play and unfull publishing compare against it.
    m_window.m_durationMs = *elapsedMs;
    evaluateWindow();
}

void AudioReceiverQualityStatics::checkMinute(u32 now, bool force) {
    if (!takeElapsed(m_minuteStart, now, kMinuteMs, force)) {
        return;
    }
    m_period.m_minutes.push_back(std::exchange(m_minute, {}));
    if (force || m_period.m_minutes.size() >= kMinutesPerPeriod) {
        sendFiveMinuteKpi();
    }
}

void AudioReceiverQualityStatics::addFrames(u32 count) {
    // Two separate counts, because they are reset at different times: this one with the window,
    // the next by takeRecvFrameCount. Neither reader disturbs the other.
    m_window.m_packets.m_frames += count;
    m_recvFrameCount += count;
    audioRecv::report(m_receiver.getStreamId(), ReportKey::kAudioRecvFrames, count);
}

void AudioReceiverQualityStatics::onLastSeq(u32 seq) {
    m_lastSeq = seq;
    // Zero stands for no sequence number yet. After the first window, startNextWindow sets the
    // start of the range.
    if (m_firstSeq == 0) {
        m_firstSeq = seq;
    }
}

void AudioReceiverQualityStatics::addError(AudioErrorType type) {
    // Errors are only queued here, so a call from another thread does not touch the window.
    // findErrors moves them into the window's set, where repeats of one type become a single
    // entry. The log line stays under the lock because it reads the queue's size.
    const std::lock_guard lock(m_errorMutex);
    m_newErrors.push_back(type);
    logMessage(kLogWarning, "%s%s Find new audio error.(speaker:%llu error:%u %s total:%zu)",
               LogTag::kAudioStatics, latencyTag(), m_receiver.getUid(), static_cast<u32>(type),
               audioErrorTypeName(type), m_newErrors.size());
}

const char* AudioReceiverQualityStatics::latencyTag() {
    return audioRecv::isLowLatency() ? LogTag::kLowlate : "";
}

void AudioReceiverQualityStatics::onMuteEvent(bool muted, bool interrupt, u32 now) {
    logMessage(kLogInfo, "%s meet %s audio mute event at time %u.(%s)", LogTag::kAudioStatics,
               interrupt ? "interrupt" : "app", now, muted ? "mute" : "unmute");
    // This asks for the present mute state and ignores the argument, so an unmute event after
    // which audio is still muted does not restart the settling time.
    if (!audioRecv::isMuted()) {
        m_noAudioReference = host::tickCount();
    }
    // Muting and unmuting both mark the window, since isSystemPlayShort gives no verdict on one
    // that was partly muted.
    m_window.m_hadMuteSwitch = true;
}

void AudioReceiverQualityStatics::onAppBackground(bool inBackground) {
    logMessage(kLogInfo, "%s meet app backgroud event.(->%hhu)", LogTag::kAudioStatics,
               inBackground);
    m_inBackground = inBackground;
    // The mark sticks until the window closes, even if the app returns to the foreground before
    // then, whereas m_inBackground follows the present state across windows.
    m_window.m_wentToBackground |= inBackground;
}

void AudioReceiverQualityStatics::onSpeakerSpeaking(u32 now, const SpeakingNotice& notice) {
    const u64 uid = m_receiver.getUid();
    // Kept before any early return, so that the window's report has the newest notice even when no
    // check is made.
    m_lastNotice = notice;
    if (seqNewer(m_noAudioReference + kNoAudioSettleMs, now)) {
        logMessage(kLogInfo,
                   "%s Not ready to check no audio.(speaker:%llu subsid:%llu clienttype:%u)",
                   LogTag::kAudioStatics, uid, notice.m_subSid, notice.m_clientType);
        return;
    }
    // Counted before the mute test, so notices heard while muted also show that the speaker was
    // speaking. The 1st, 11th and 21st check of a window are logged.
    const bool logs = m_window.m_speakingChecks++ % kSpeakingLogPeriod == 0;
    if (audioRecv::isMuted()) {
        logMessage(kLogInfo,
                   "%s Not check no audio,since mute.(speaker:%llu subsid:%llu clienttype:%u)",
                   LogTag::kAudioStatics, uid, notice.m_subSid, notice.m_clientType);
        return;
    }
    const u32 silentMs = stampSpan(m_lastPlayStamp, now);
    if (silentMs >= kNoAudioAfterMs) {
        if (logs) {
            logMessage(kLogWarning,
                       "%s speaker is speaking,but me no audio.(speaker:%llu subsid:%llu seqnum:%u "
                       "noaudiotime:%u clienttype:%u)",
                       LogTag::kAudioStatics, uid, notice.m_subSid, notice.m_seq, silentMs,
                       notice.m_clientType);
        }
        ++m_window.m_noAudioFindings;
        addError(AudioErrorType::kNoAudio);
        // Moving the stamp on means another 20 s without play must pass before the next finding.
        // Otherwise each further notice in the same silence would add an error.
        m_lastPlayStamp = now;
    } else if (logs) {
        logMessage(kLogInfo,
                   "%s speaker is speaking.(speaker:%llu subsid:%llu seqnum:%u "
                   "clienttype:%u)(noaudio:%u notifytime:%u noaudiotime:%u)",
                   LogTag::kAudioStatics, uid, notice.m_subSid, notice.m_seq, notice.m_clientType,
                   notice.m_noAudio, now, silentMs);
    }
}

}  // namespace VXMediaTrans
