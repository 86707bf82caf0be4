// The way of audio frames through the fast and the normal queue.

#include "audio/downlink/playout/audio_jitter_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "audio/downlink/play_context.h"
#include "audio/downlink/playout/audio_decoded_frame_mgr.h"
#include "audio/downlink/playout/audio_quality_statics.h"
#include "audio/downlink/report/audio_statics.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/bool_text.h"
#include "video/downlink/frames/frame_holder.h"
#include "video/downlink/jitter/capture_stamp_modifier.h"
#include "video/downlink/jitter/jitter_trace_logger.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kWindowSize = 300;
constexpr u32 kLowLatencyWindowSize = 100;
constexpr u32 kBeforeHandMs = 100;
constexpr u32 kDecodeCycleMs = 20;
constexpr u32 kMinTargetJitterMs = 60;

constexpr u32 kMaxPullAheadFrames = 3;
constexpr u32 kMaxTalkSpurtExtraMs = 300;
constexpr u32 kOutdatedAfterMs = 20;

constexpr u32 kMaxFastPlayMs = 9999;
constexpr u32 kMinFastSpanMs = 200;
constexpr u32 kAssumedFastFrameMs = 40;
constexpr u32 kStableRunFrames = 3;
constexpr u32 kMaxStableStepMs = 1000;

constexpr i64 kMaxUsualJitterMs = 999;
constexpr u32 kLogEveryNthJitter = 1024;

/// No queue of so many frames can span more than this.
u32 getMaxPlausibleSpan(const FrameQueue& queue) {
    constexpr u32 kLongestFrameMs = 50;
    constexpr u32 kSlackMs = 10000;
    // For 20 frames this gives 20 * 50 + 10000 = 11000 ms. The slack leaves room for gaps between
    // the stamps, so that a larger span points to broken stamps.
    return queue.size() * kLongestFrameMs + kSlackMs;
}

JitterBuffer::Params withWindowSize(JitterBuffer::Params params) {
    // The base class takes its window size from the params at construction, so it is chosen here,
    // by the mode of that moment.
    params.m_windowSize = audio_play::isLowLatency() ? kLowLatencyWindowSize : kWindowSize;
    return params;
}

}  // namespace

AudioJitterBuffer::AudioJitterBuffer(FrameHolder* holder, AudioQualityStatics& statics,
                                     const Params& params, bool hasVideo)
    : JitterBuffer(holder, Type::kAudio, withWindowSize(params)),
      m_statics(statics),
      m_createStamp(host::tickCount()),
      m_hasVideo(hasVideo) {
    // Set in the body, once the base is built, because getMinBeforeHand() asks the object for its
    // latency mode.
    m_play.m_beforeHand = getMinBeforeHand();
    logMessage(kLogInfo,
               "%s %u %llu obj %p AudioJitterBuffer minBuffer: %u resendJitter: %u hasVideo: %s "
               "construct",
               m_tag, m_appId, m_uid, static_cast<void*>(this), params.m_minBufferMs,
               params.m_resendJitterMs, boolText(hasVideo));
}

AudioJitterBuffer::~AudioJitterBuffer() {
    logMessage(kLogInfo, "%s %u %llu destruct", m_tag, m_appId, m_uid);
}

void AudioJitterBuffer::reset() {
    const Lock lock(m_lock);
    JitterBuffer::reset();
    // m_createStamp and m_hasVideo are kept outside this state and survive a reset, so the time
    // limit of fast play still counts from construction.
    m_audio = {};
    m_idsBehindFastPlayLog.reset();
    logMessage(kLogInfo, "%s %u %llu AudioJitterBuffer reset %p hasVideo: %s", m_tag, m_appId,
               m_uid, static_cast<void*>(this), boolText(m_hasVideo));
}

void AudioJitterBuffer::setHasVideo(bool hasVideo) {
    const Lock lock(m_lock);
    m_hasVideo = hasVideo;
}

u32 AudioJitterBuffer::getBufferPlayTime(u32 now) const {
    const Lock lock(m_lock);
    u32 playTime = JitterBuffer::getBufferPlayTime(now);
    if (!isLowLatency() || m_play.m_decodeDelta == 0 || m_normalQueue.empty()) {
        return playTime;
    }
    const u32 lastStamp = m_normalQueue.back().m_captureStamp;
    // The time left runs up to the turn of the newest frame: with a last stamp of 5000, an
    // effective delta of 1200 and now at 6050 it is 150 ms. If that turn has already passed, the
    // base result stands.
    if (const u32 endsAt = lastStamp + getEffectiveDecodeDelta(); seqNewer(endsAt, now)) {
        playTime = endsAt - now;
    }
    // An implausible value is logged but still returned unchanged.
    if (playTime > getMaxPlausibleSpan(m_normalQueue)) {
        logMessage(kLogWarning,
                   "%s %u %llu invalid jitterbuffer play time.(playtime:%ums captime:%u now:%u "
                   "decodedelta:%u exterJitter:%u beforeHand:%u size:%d)",
                   m_tag, m_appId, m_uid, playTime, lastStamp, now, m_play.m_decodeDelta,
                   static_cast<u32>(m_play.m_externalJitter), m_play.m_beforeHand,
                   static_cast<int>(m_normalQueue.size()));
    }
    return playTime;
}

u32 AudioJitterBuffer::getDecodedBufferTime() const {
    return audio_play::decodedFrames().getDecodedBufferTime(m_streamId);
}

u32 AudioJitterBuffer::getTimeSinceLastPlay(u32 now) const {
    return audio_play::decodedFrames().getTimeSinceLastPlay(m_streamId, now);
}

void AudioJitterBuffer::clearOutdatePending(u32 frameId) {
    m_owner->clearOutdatePending(frameId);
}

void AudioJitterBuffer::deleteRawFrames(std::span<const u32> frameIds) {
    m_owner->deleteRawFrames(frameIds);
}

u32 AudioJitterBuffer::getMinBeforeHand() const {
    // The head start makes up for a decode thread that looks for frames once in 20 ms. Pull mode
    // does without that thread, and so without a head start.
    if (audio_play::isPullMode()) {
        return 0;
    }
    return isLowLatency() ? kDecodeCycleMs : kBeforeHandMs;
}

u32 AudioJitterBuffer::mapTargetJitter(u32 spreadMs) const {
    // In push mode a spread of 30 ms gives 50, raised to 60, and a spread of 90 gives 110. In pull
    // mode 90 stays 90.
    return std::max(spreadMs + (audio_play::isPullMode() ? 0 : kDecodeCycleMs), kMinTargetJitterMs);
}

void AudioJitterBuffer::onJitterSample(u32 frameId, u32 packetId, u32 transit, u32 jitter) {
    const auto lowest = static_cast<u32>(m_play.m_lowestTransit);
    // The cast makes the wrapped difference signed, so a transit 5 ms below the lowest reads as -5
    // and not as 4294967291. It is widened to i64 below, since the absolute value of the smallest
    // i32 does not fit an i32.
    const auto aboveLowest = static_cast<i32>(transit - lowest);
    if (isLowLatency() && m_play.m_hasTarget && std::abs(i64{aboveLowest}) > kMaxUsualJitterMs &&
        frameId % kLogEveryNthJitter == 0) {
        logMessage(kLogWarning,
                   "%s %u %llu meet exception audio recv jitter.(frame:%u seqnum:%u lowestrc:%u "
                   "newrc:%u jitter:%d)",
                   m_tag, m_appId, m_uid, frameId, packetId, lowest, transit, aboveLowest);
    }
    // Samples are counted in both latency modes; the conditions above concern the log alone.
    m_statics.addJitterSample(jitter);
}

// Frames in

void AudioJitterBuffer::addFrame(bool isFast, const FrameBufferInfo& info) {
    // Kept from the latest frame of either kind; getPullAheadTime() multiplies it by the number of
    // steps.
    m_audio.m_frameDurationMs = info.m_duration;
    if (isFast) {
        addFastAccssFrame(info);
        return;
    }
    m_normalQueue.insert(info);
    // Holds the lowest id and not the first to arrive, since frames can come out of order.
    // isFastPlayFinished() measures from it how far fast play still has to go, and 0 means that no
    // normal frame has come.
    if (m_audio.m_minNormalId == 0 || info.m_frameId < m_audio.m_minNormalId) {
        m_audio.m_minNormalId = info.m_frameId;
        logMessage(kLogInfo, "%s %u %llu audio minNormalSeq: %u hasVideo %s", m_tag, m_appId, m_uid,
                   info.m_frameId, boolText(m_hasVideo));
    }
}

void AudioJitterBuffer::addFastAccssFrame(const FrameBufferInfo& info) {
    if (!m_play.m_fastMode) {
        logMessage(kLogInfo,
                   "lowlatcy-trace obj %p AudioJitterBuffer::addFastAccssFrame not endbale fast "
                   "access!",
                   static_cast<void*>(this));
        // Outside fast mode the frame is not queued and leaves the fast ids untouched, so fast
        // frames that arrive after the switch to normal play have no effect.
        return;
    }
    m_fastQueue.insert(info);
    if (m_audio.m_maxFastId == 0) {
        logMessage(kLogInfo, "%s %u %llu audio first fast frame: %u %s", m_tag, m_appId, m_uid,
                   info.m_frameId, boolText(m_hasVideo));
    }
    advanceTo(m_audio.m_maxFastId, info.m_frameId);
    if (m_audio.m_minFastId == 0 || seqNewer(m_audio.m_minFastId, info.m_frameId)) {
        m_audio.m_minFastId = info.m_frameId;
    }
    setRecvFirstFastStamp(info.m_recvStamp);
}

// A backlog may begin with strays from long ago.
u32 AudioJitterBuffer::getFirstFastCaptureStamp() const {
    const auto isCloseToNext = [this](u32 index) {
        // The subtraction is unsigned, so a stamp that goes back wraps to a large value and breaks
        // the run just as a long gap does.
        return m_fastQueue[index + 1].m_captureStamp - m_fastQueue[index].m_captureStamp <=
               kMaxStableStepMs;
    };
    // Stamps of 100, 90000, 90040 and 90080 give 90000: the first gap is too wide, the next two
    // fit. The bound keeps index + 2 inside the queue, and 0 is returned when there is no such
    // run.
    for (u32 index = 0; index + kStableRunFrames <= m_fastQueue.size(); ++index) {
        if (isCloseToNext(index) && isCloseToNext(index + 1)) {
            return m_fastQueue[index].m_captureStamp;
        }
    }
    return 0;
}

u32 AudioJitterBuffer::getLastFastCaptureStamp() const {
    return m_fastQueue.size() >= kStableRunFrames ? m_fastQueue.back().m_captureStamp : 0;
}

void AudioJitterBuffer::calcFastFirstDecodeDelta() {
    if (m_fastQueue.empty()) {
        return;
    }
    const FrameBufferInfo first = m_fastQueue.front();
    const FrameBufferInfo last = m_fastQueue.back();
    // Where the last stamp is older than the first, the difference would wrap to a huge span, so
    // 40 ms a frame is assumed instead: 10 frames count as 400 ms.
    const u32 span = seqNewer(first.m_captureStamp, last.m_captureStamp)
                         ? m_fastQueue.size() * kAssumedFastFrameMs
                         : last.m_captureStamp - first.m_captureStamp;
    // With less than 200 ms in the queue the delta is left as it was. While it is 0,
    // takeFastFrame() gives out nothing, so fast play does not start on a scrap of sound.
    if (span < kMinFastSpanMs) {
        return;
    }
    if (span > getMaxPlausibleSpan(m_fastQueue)) {
        logMessage(kLogInfo, "%s %u %llu audio inavlid timestamp %u %u first(%u %u) last(%u %u)",
                   m_tag, m_appId, m_uid, span, m_fastQueue.size(), first.m_frameId,
                   first.m_captureStamp, last.m_frameId, last.m_captureStamp);
        if (!CaptureStampModifier::modify(m_uid, m_fastQueue)) {
            return;
        }
    }
    // With now at 10000, a first stamp of 4000 and a before-hand of 100 the delta becomes 6100.
    // Without any extra or pull-ahead, isFrameDue() then puts the first frame at 4000 + 6100 - 100
    // = 10000.
    const u32 now = host::tickCount();
    // Read from the queue again and not from the copy above, since modify() works on the queue and
    // may have changed its stamps.
    const u32 firstStamp = m_fastQueue.front().m_captureStamp;
    // The due test gives the frame its before-hand: the first is due now, and none is late for the
    // skip of the first fast play, which would drop the sound at the first picture.
    m_play.m_fastDecodeDelta = nonZero(now - firstStamp + m_play.m_beforeHand);
    logMessage(kLogInfo, "%s %u %llu fast first decodeDelta: %u %u %u, normalMode", m_tag, m_appId,
               m_uid, m_play.m_fastDecodeDelta, firstStamp, now);
}

// When a frame is due

bool AudioJitterBuffer::isFrameDue(const FrameBufferInfo& frame, u32 delta, i32 extra, u32 now,
                                   u32& waitMs) const {
    // In low latency a frame whose m_ssrc differs from that of the last one out gets no head start
    // and waits its full time. Otherwise the head start is the before-hand, plus the pull-ahead
    // outside low latency.
    u32 headStart = m_play.m_beforeHand;
    if (!isLowLatency()) {
        headStart += getPullAheadTime(frame);
    } else if (frame.m_ssrc != m_play.m_lastOut.m_ssrc) {
        headStart = 0;
    }
    // A negative extra works too, because the sum wraps around: stamp 1000, delta 500, extra -50
    // and a head start of 100 give 1350. At 1300 the frame is not due and waitMs is 50.
    const u32 dueAt = frame.m_captureStamp + delta + static_cast<u32>(extra) - headStart;
    const bool due = seqNotOlder(now, dueAt);
    waitMs = due ? 0 : dueAt - now;
    return due;
}

u32 AudioJitterBuffer::getPullAheadTime(const FrameBufferInfo& frame) const {
    // An id older than the last decoded one wraps to a large number of steps and fails the limit
    // of 3.
    const u32 steps = frame.m_frameId - m_play.m_lastDecodedFrameId;
    // Pulling ahead is allowed only when no frame is pending and no decoded sound is left, that
    // is, when playing is about to run dry. A frame two steps on, at 20 ms each, then comes 40 ms
    // earlier.
    const bool allowed = m_play.m_lastDecodedFrameId != 0 && steps <= kMaxPullAheadFrames &&
                         m_owner->getPendingFrameCount() == 0 && getDecodedBufferTime() == 0;
    return allowed ? steps * m_audio.m_frameDurationMs : 0;
}

u32 AudioJitterBuffer::getStepsAfterLastOut(const FrameBufferInfo& frame) const {
    const FrameBufferInfo& last = m_play.m_lastOut;
    // The result 0 means that the frame cannot be measured against the last one out: nothing has
    // gone out, m_ssrc has changed, or the frame is not newer.
    const bool follows = last.m_frameId != FrameBufferInfo::kUnset && frame.m_ssrc == last.m_ssrc &&
                         seqNewer(frame.m_frameId, last.m_frameId);
    return follows ? frame.m_frameId - last.m_frameId : 0;
}

bool AudioJitterBuffer::canReleaseEarly(const FrameBufferInfo& frame, u32 waitMs) const {
    constexpr u32 kShortWaitMs = 40;
    constexpr u32 kLongWaitMs = 80;
    constexpr u32 kMaxStepsWhenLow = 4;
    constexpr u32 kLowDecodedMs = 60;

    const u32 steps = getStepsAfterLastOut(frame);
    if (!isLowLatency() || steps == 0) {
        return false;
    }
    // After frame 100, frame 101 goes at once, since nothing can still come between the two. Frame
    // 102 goes with up to 40 ms left to wait. Frames 102 to 104 go with up to 80 ms left, provided
    // that no more than 60 ms of decoded sound remains.
    return steps == 1 || (steps == 2 && waitMs <= kShortWaitMs) ||
           (steps <= kMaxStepsWhenLow && waitMs <= kLongWaitMs &&
            getDecodedBufferTime() <= kLowDecodedMs);
}

bool AudioJitterBuffer::startsNewTalkSpurt(const FrameQueue& queue) const {
    if (queue.size() < kStableRunFrames) {
        return false;
    }
    const FrameBufferInfo& last = m_play.m_lastOut;
    for (u32 index = 0; index < kStableRunFrames; ++index) {
        const FrameBufferInfo& frame = queue[index];
        // If the last frame out was 50, the front three have to be 51, 52 and 53, each with
        // another m_ssrc than frame 50. A gap or a shorter queue gives false, and takeDueFrame()
        // then keeps its extra delay.
        if (frame.m_ssrc == last.m_ssrc || frame.m_frameId != last.m_frameId + index + 1) {
            return false;
        }
    }
    return true;
}

// Frames out

bool AudioJitterBuffer::popDueFrame(FrameBufferInfo& out, u32 now) {
    // The normal queue is asked first. The first frame that it gives ends fast mode, and the fast
    // queue gets its turn only while no normal frame can be taken.
    bool taken = m_hasVideo && !m_highQualityMode ? takeNormalFrameWithVideo(out, now)
                                                  : takeNormalFrame(out, now);
    if (m_play.m_fastMode && taken) {
        leaveFastMode(out.m_frameId, now);
    } else if (m_play.m_fastMode) {
        taken = takeFastFrame(out, now);
    }
    if (taken) {
        noteFrameOut(out);
    }
    return taken;
}

void AudioJitterBuffer::noteFrameOut(const FrameBufferInfo& frame) {
    m_audio.m_criticalBlockedSince = 0;
    // A frame with m_keyFrame set ends the run and any other lengthens it by one, whichever queue
    // it came from.
    m_audio.m_silentOutRun = frame.m_keyFrame ? 0 : m_audio.m_silentOutRun + 1;
}

bool AudioJitterBuffer::takeDueFrame(FrameQueue& queue, u32 delta, i32 extra, FrameBufferInfo& out,
                                     u32 now) {
    if (queue.empty()) {
        return false;
    }
    if (isLowLatency() && m_play.m_lastOut.m_ssrc != 0 && !startsNewTalkSpurt(queue)) {
        // A target jitter of 450 ms adds only 300 here. The addition begins once a frame with a
        // non-zero m_ssrc has gone out, and a new talk spurt is spared it so that it can start
        // promptly.
        extra += static_cast<i32>(std::min(m_play.m_targetJitter, kMaxTalkSpurtExtraMs));
    }
    u32 waitMs = 0;
    // The order of the two tests matters: isFrameDue() fills waitMs, which canReleaseEarly() then
    // reads.
    if (!isFrameDue(queue.front(), delta, extra, now, waitMs) &&
        !canReleaseEarly(queue.front(), waitMs)) {
        // A wait beyond this limit is treated as a jump in the capture stamps and not as
        // buffering. Without the reset the queue would stand still until that distant time came.
        if (waitMs > kStampJumpMs) {
            resetOnStampJump(now);
        }
        return false;
    }
    out = queue.front();
    // This is the frame's own time without any head start, so a frame released early carries a
    // time that still lies ahead.
    out.m_decodeTime = delta + out.m_captureStamp + static_cast<u32>(extra);
    queue.popFront();
    return true;
}

bool AudioJitterBuffer::takeNormalFrame(FrameBufferInfo& out, u32 now) {
    // Low latency leaves out the external jitter; takeDueFrame() adds its own allowance from the
    // target jitter in that mode.
    const i32 extra = isLowLatency() ? 0 : m_play.m_externalJitter;
    if (m_play.m_status != Status::kRunning ||
        !takeDueFrame(m_normalQueue, m_play.m_decodeDelta, extra, out, now)) {
        return false;
    }
    m_play.m_lastNormalOutStamp = out.m_captureStamp;
    m_play.m_lastNormalOutFrameId = out.m_frameId;
    if (m_audio.m_firstNormalOutId == 0) {
        m_audio.m_firstNormalOutId = out.m_frameId;
        logFirstNormalFrame(out, now);
    }
    getTraceLogger().logFrameOut(out.m_frameId, /*isFast=*/false, out.m_recvStamp, now);
    return true;
}

// With video, normal play waits for the first alignment as long as there is a backlog to play.
bool AudioJitterBuffer::takeNormalFrameWithVideo(FrameBufferInfo& out, u32 now) {
    // Fast play is pending, in fast mode, once it has its delta, or as long as normal play has
    // none to take over with.
    const bool fastPlayPending =
        m_play.m_fastMode && (m_play.m_fastDecodeDelta != 0 || m_play.m_decodeDelta == 0);
    if (!m_play.m_firstSyncDone && fastPlayPending && !isFastPlayFinished(now)) {
        return false;
    }
    if (m_play.m_status == Status::kRunning && !m_normalQueue.empty() && m_play.m_fastMode &&
        !m_audio.m_fastSkipDone) {
        // Set before the choice below, so the catch-up is done once until the next reset. It has
        // to come before takeNormalFrame(), because a frame taken there ends fast mode.
        m_audio.m_fastSkipDone = true;
        if (continuesFastPlay(m_normalQueue.front())) {
            delayToPlayOn(m_normalQueue.front(), now);
        } else {
            skipOutdatedFrames(m_normalQueue, m_play.m_decodeDelta, m_play.m_externalJitter, now);
        }
    }
    return takeNormalFrame(out, now);
}

bool AudioJitterBuffer::continuesFastPlay(const FrameBufferInfo& frame) const {
    // The test for 0 keeps frame 1 from passing as the successor of a fast play that never gave a
    // frame.
    return m_audio.m_maxFastOutId != 0 && frame.m_frameId == m_audio.m_maxFastOutId + 1;
}

// The first delta has the newest frame play a gate from now, which leaves the oldest of a queue
// that spans more behind its time. Where they follow the last frame that fast play gave, skipping
// them would cut a hole in the sound: the delta grows by their lateness instead, and the sound
// plays on from where fast play ended. A frame late by no more than a skip allows plays as it is.
void AudioJitterBuffer::delayToPlayOn(const FrameBufferInfo& frame, u32 now) {
    const i32 extra = m_play.m_externalJitter;
    if (!isPastDeadline(frame, m_play.m_decodeDelta, extra, kOutdatedAfterMs, now)) {
        return;
    }
    // Stamp 2000, delta 300, no extra and a before-hand of 100 give 2200. At 2260 the delta is to
    // grow by 60, which makes the frame due just now.
    const u32 dueAt =
        frame.m_captureStamp + m_play.m_decodeDelta + static_cast<u32>(extra) - m_play.m_beforeHand;
    logMessage(kLogInfo, "%s %u %llu audio frame %u follows fast play %u ms late, delayed", m_tag,
               m_appId, m_uid, frame.m_frameId, now - dueAt);
    increaseDecodeDelta(now - dueAt);
}

bool AudioJitterBuffer::isFastPlayFinished(u32 now) const {
    // The limit ends the wait for a stream whose fast frames never reach the normal ones.
    if (seqNewer(now, m_createStamp + kMaxFastPlayMs)) {
        return true;
    }
    // Until both kinds of frame have arrived there is no gap to measure, so fast play is not taken
    // for finished.
    if (m_audio.m_minNormalId == 0 || m_audio.m_maxFastId == 0) {
        return false;
    }
    if (m_audio.m_minNormalId < m_audio.m_maxFastOutId) {
        if (u32 leftOut = 0; m_idsBehindFastPlayLog.pass(leftOut)) {
            logMessage(kLogInfo, "%s %u %llu BUG m_minNormalSeq %u  < m_maxFastPlaySeq %u %s",
                       m_tag, m_appId, m_uid, m_audio.m_minNormalId, m_audio.m_maxFastOutId,
                       LeftOutNote(leftOut).c_str());
        }
        return true;
    }
    // The case above has ruled out a lower m_minNormalId, so this cannot wrap. With fast play at
    // 40, a lowest normal id of 41 means finished, while 45 means that fast frames are still
    // wanted.
    return m_audio.m_minNormalId - m_audio.m_maxFastOutId <= 1;
}

bool AudioJitterBuffer::takeFastFrame(FrameBufferInfo& out, u32 now) {
    const u32 delta = m_play.m_fastDecodeDelta;
    if (delta == 0) {
        return false;
    }
    const bool isFirst = m_audio.m_firstFastOutId == 0;
    // Outdated frames are skipped only before the first fast frame goes out; a skip later on would
    // cut into sound that is already playing. isFirst stays true until a frame is really taken, so
    // the skip can run in several calls.
    if (isFirst && !m_highQualityMode) {
        skipOutdatedFrames(m_fastQueue, delta, getFastExternalJitter(), now);
    }
    if (!takeDueFrame(m_fastQueue, delta, getFastExternalJitter(), out, now)) {
        return false;
    }
    if (isFirst) {
        m_audio.m_firstFastOutId = out.m_frameId;
        logMessage(kLogInfo, "%s %u %llu audio first fastplay: %u hasVideo %s %u", m_tag, m_appId,
                   m_uid, out.m_frameId, boolText(m_hasVideo), now);
    }
    advanceTo(m_audio.m_maxFastOutId, out.m_frameId);
    getTraceLogger().logFrameOut(out.m_frameId, /*isFast=*/true, out.m_recvStamp, now);
    return true;
}

void AudioJitterBuffer::leaveFastMode(u32 firstNormalFrameId, u32 now) {
    moveFastAccessFramesToNormal(firstNormalFrameId);
    endFastMode(now);
    // What fast play left behind is outdated; when it ran up to the frame before, it left
    // nothing, and the frames that it handed out last are still on their way to the decoder.
    const bool fastPlayReachedIt =
        m_audio.m_maxFastOutId != 0 && firstNormalFrameId == m_audio.m_maxFastOutId + 1;
    // With fast play at 40, a first normal frame 41 leaves the pending frames alone, while 45 has
    // those up to 44 cleared. The test for 0 keeps the subtraction from wrapping to 4294967295.
    if (firstNormalFrameId != 0 && !fastPlayReachedIt) {
        clearOutdatePending(firstNormalFrameId - 1);
    }
    audio_play::decodedFrames().clearSpeakerFrames(m_streamId);
}

void AudioJitterBuffer::skipOutdatedFrames(FrameQueue& queue, u32 delta, i32 extra, u32 now) {
    std::vector<u32> ids;
    const u32 firstStamp = queue.empty() ? 0 : queue.front().m_captureStamp;
    u32 lastStamp = 0;
    // Stops at the first frame that is still in time, so later frames are not looked at even if
    // their stamps are older.
    while (!queue.empty() && isPastDeadline(queue.front(), delta, extra, kOutdatedAfterMs, now)) {
        ids.push_back(queue.front().m_frameId);
        lastStamp = queue.front().m_captureStamp;
        queue.popFront();
    }
    // Taking the front and the largest of the ids below needs at least one entry.
    if (ids.empty()) {
        return;
    }
    const auto count = static_cast<u32>(ids.size());
    audio_play::statics().addDiscardedFrames(count);
    m_statics.addDiscardedFrames(count);
    // The queue held only descriptions of the frames, so the owner has to be told to delete the
    // raw frames that go with them.
    deleteRawFrames(ids);
    logMessage(kLogWarning,
               "%s%s %u %llu meet force skip outdate audio frame. (cnt:%u frame:[%u %u] "
               "captime:[%u %u])",
               m_tag, isLowLatency() ? "[lowlate]" : "", m_appId, m_uid, count, ids.front(),
               std::ranges::max(ids), firstStamp, lastStamp);
}

void AudioJitterBuffer::logFirstNormalFrame(const FrameBufferInfo& frame, u32 now) const {
    const AudioState& ids = m_audio;
    const u32 delta = m_play.m_decodeDelta;
    const u32 delay = now - frame.m_recvStamp;
    // Without any fast frame the ids of fast play mean nothing, so a shorter line with zeros takes
    // their place.
    if (ids.m_maxFastId == 0) {
        logMessage(kLogInfo,
                   "%s %u %llu First normal audio frame time to decode.(recv fast:[%u,%u=%u] "
                   "firstframe:%u capStamp %u decodedelta:%u decodedelay:%u hasvideo:%u)",
                   m_tag, m_appId, m_uid, 0U, 0U, 0U, frame.m_frameId, frame.m_captureStamp, delta,
                   delay, u32{m_hasVideo});
        return;
    }
    // The number between the two ranges is the step from the newest fast id to the lowest normal
    // one: 40 and 42 give 2. The cast lets it turn negative where the ranges overlap.
    logMessage(kLogInfo,
               "%s %u %llu First normal audio frame time to decode. (recv fast:[%u,%u=%u]-%d-"
               "[%u:normal) decode(maxfast:%u minnormal:%u)) (firstframe:%u capStamp %u "
               "decodedelta:%u decodedelay:%u fndelta:%u now:%u)",
               m_tag, m_appId, m_uid, ids.m_minFastId, ids.m_maxFastId,
               ids.m_maxFastId - ids.m_minFastId,
               static_cast<i32>(ids.m_minNormalId - ids.m_maxFastId), ids.m_minNormalId,
               ids.m_maxFastOutId, ids.m_firstNormalOutId, frame.m_frameId, frame.m_captureStamp,
               delta, delay, m_play.m_fastDecodeDelta - delta, now);
}

}  // namespace VXMediaTrans
