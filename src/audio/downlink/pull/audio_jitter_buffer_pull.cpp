/*
 * Decides when a coded frame may leave for a host that decodes by itself. A frame is due once the
 * clock reaches its capture stamp plus a delta and an extra wait; a host running dry can get the
 * front frame sooner through releaseCriticalFrame, if it follows closely on the last one out. The
 * queues hold only descriptions of frames, so requests to clear or delete go on to the play
 * handle, which holds the frames themselves.
 */
#include "audio/downlink/pull/audio_jitter_buffer_pull.h"

#include "audio/downlink/pull/audio_recv_play_handle.h"
#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxPlayTimeMs = 60000;
constexpr u32 kMaxCriticalSteps = 3;
constexpr u32 kMaxSilentRun = 10;
constexpr u32 kSilenceHoldMs = 50;

}  // namespace

AudioJitterBufferPull::AudioJitterBufferPull(AudioRecvPlayHandle& handle,
                                             AudioQualityStatics& statics, const Params& params)
    : AudioJitterBuffer(nullptr, statics, params, /*hasVideo=*/false), m_playHandle(handle) {
    m_play.m_fastMode = false;
    logMessage(kLogInfo,
               "%s %u %llu obj %p AudioJitterBufferPull minBuffer: %u resendJitter: %u hasVideo: "
               "%s construct",
               m_tag, m_appId, m_uid, static_cast<void*>(this), params.m_minBufferMs,
               params.m_resendJitterMs, "false");
}

AudioJitterBufferPull::BufferedTime AudioJitterBufferPull::getBufferedPlayTime(u32 now) const {
    const Lock lock(m_lock);
    const FrameQueue& queue = m_play.m_fastMode ? m_fastQueue : m_normalQueue;
    const u32 delay = m_play.m_fastMode ? getFastEffectiveDelta() : getEffectiveDecodeDelta();
    BufferedTime time{.m_playTimeMs = m_maxJitterMinGate};
    if (queue.empty() || delay == 0) {
        return time;
    }
    const u32 oldest = queue.front().m_captureStamp;
    const u32 newest = queue.back().m_captureStamp;
    time.m_spanMs = seqNewer(newest, oldest) ? newest - oldest : 0;
    // Once the newest frame is overdue the unsigned sum wraps to a huge value, fails the upper
    // bound, and the gate stands. With delay 5000 and newest 1000, a now of 5800 gives 200 ms,
    // while 6100 wraps.
    if (const u32 ms = delay + newest - now; ms >= m_maxJitterMinGate && ms <= kMaxPlayTimeMs) {
        time.m_playTimeMs = ms;
    }
    return time;
}

bool AudioJitterBufferPull::isFrameDue(const FrameBufferInfo& frame, u32 delta, i32 extra, u32 now,
                                       u32& waitMs) const {
    // A negative extra works too, since the cast and the sum wrap alike. Stamp 1000, delta 5000
    // and extra 100 make the frame due at 6100; at 6080 it has 20 ms to wait.
    const u32 dueAt = frame.m_captureStamp + delta + static_cast<u32>(extra);
    const bool due = seqNotOlder(now, dueAt);
    waitMs = due ? 0 : dueAt - now;
    return due;
}

bool AudioJitterBufferPull::canReleaseEarly(const FrameBufferInfo& frame, u32 /*waitMs*/) const {
    return isLowLatency() && getStepsAfterLastOut(frame) == 1;
}

bool AudioJitterBufferPull::releaseCriticalFrame(FrameBufferInfo& out, u32 now) {
    const Lock lock(m_lock);
    const bool released = !m_normalQueue.empty() && mayLeaveAsCritical(m_normalQueue.front(), now);
    if (released) {
        out = m_normalQueue.front();
        // The time the frame is due, which may still lie ahead. The play handle passes it on as
        // the frame's ready stamp.
        out.m_decodeTime =
            out.m_captureStamp + m_play.m_decodeDelta + static_cast<u32>(m_play.m_externalJitter);
        m_normalQueue.popFront();
        noteFrameOut(out);
    }
    watchStall(released, now);
    return released;
}

bool AudioJitterBufferPull::mayLeaveAsCritical(const FrameBufferInfo& frame, u32 now) {
    u32 waitMs = 0;
    // Until there is a decode delta the two clocks cannot be compared, and nothing is due.
    if (m_play.m_decodeDelta != 0 &&
        isFrameDue(frame, m_play.m_decodeDelta, m_play.m_externalJitter, now, waitMs)) {
        return true;
    }
    // A frame that is due has already returned above, so a pause in the speech holds back only
    // early ones.
    if (holdsBackSilence(now) || !isLowLatency()) {
        return false;
    }
    // The first test passes a frame one step after the last one out; the second adds two or three
    // steps, and logs its answer.
    return canReleaseEarly(frame, waitMs) || isCriticalFrameReady(frame);
}

// A pause in the speech is the time to let the buffer fill again.
bool AudioJitterBufferPull::holdsBackSilence(u32 now) {
    if (m_audio.m_silentOutRun < kMaxSilentRun) {
        return false;
    }
    // The first refusal starts the clock: blocked since 1000, early frames are held through 1049
    // and may go from 1050 on.
    if (m_audio.m_criticalBlockedSince == 0) {
        m_audio.m_criticalBlockedSince = now;
    }
    return now - m_audio.m_criticalBlockedSince < kSilenceHoldMs;
}

bool AudioJitterBufferPull::isCriticalFrameReady(const FrameBufferInfo& frame) const {
    const u32 steps = getStepsAfterLastOut(frame);
    const bool ready = steps != 0 && steps <= kMaxCriticalSteps;
    logMessage(ready ? kLogInfo : kLogWarning,
               "%s %u %llu %sready critical frame.(frameid:%u,%u ssrc:%hhu,%hhu)", m_tag, m_appId,
               m_uid, ready ? "" : "not ", frame.m_frameId, m_play.m_lastOut.m_frameId,
               frame.m_ssrc, m_play.m_lastOut.m_ssrc);
    return ready;
}

u32 AudioJitterBufferPull::getTimeSinceLastPlay(u32 now) const {
    return m_playHandle.getNoFrameDuration(now);
}

void AudioJitterBufferPull::clearOutdatePending(u32 frameId) {
    m_playHandle.clearOutdateFrame(frameId);
}

void AudioJitterBufferPull::deleteRawFrames(std::span<const u32> frameIds) {
    m_playHandle.deleteRawFrames(frameIds);
}

}  // namespace VXMediaTrans
