/*
 * Holds one audio stream's frames on their way to the decoder and reports each step to the
 * stream's statistics. On arrival a frame's capture stamp is moved onto an even grid, whose
 * reference lies in the jitter buffer, and the stamp as sent is set aside. When the decoder asks
 * for a frame, the oldest pending one is taken, gets its sent stamp back and becomes the new last
 * decoded frame. Low-latency play skips the smoothing. Most of the remaining methods are hooks
 * that FrameHolder declares and that count or release here.
 */
#include "audio/downlink/playout/audio_stream_holder.h"

#include <algorithm>

#include "audio/downlink/play_context.h"
#include "audio/downlink/playout/audio_jitter_buffer.h"
#include "audio/downlink/playout/audio_quality_statics.h"
#include "audio/downlink/report/audio_statics.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxRawFrames = 3000;
constexpr u32 kSnapBelowMs = 100;
constexpr u32 kRebaseAboveMs = 300;

}  // namespace

AudioStreamHolder::AudioStreamHolder(AudioQualityStatics& statics,
                                     const JitterBuffer::Params& params, bool hasVideo)
    : FrameHolder(LogTag::kAudioDecode, params.m_streamId, params.m_uid, params.m_appId),
      m_statics(statics) {
    m_jitterBuffer = std::make_unique<AudioJitterBuffer>(this, statics, params, hasVideo);
    logMessage(kLogInfo, "%s %u %lld audio stream holder construct", m_tag, m_appId,
               static_cast<long long>(m_uid));
}

AudioStreamHolder::~AudioStreamHolder() {
    logMessage(kLogInfo, "%s %u %lld audio stream holder destruct", m_tag, m_appId,
               static_cast<long long>(m_uid));
}

void AudioStreamHolder::reset() {
    FrameHolder::reset();
    {
        const Lock lock(m_lock);
        // Entries left here could otherwise meet frames of the same ids after the reset.
        m_sentStamps.clear();
    }
    logMessage(kLogInfo, "%s %u %lld AudioStreamHolder reset %p", m_tag, m_appId,
               static_cast<long long>(m_uid), static_cast<void*>(this));
}

// kSkipped means that a frame was taken out and released as too old, so more may be pending; kNone
// means that nothing was. With kFrame the payload passes to the caller.
FrameHolder::Fetch AudioStreamHolder::getFrameToDecode(AVFrame& out, u32 now) {
    const Lock lock(m_lock);
    auto frame = m_pendingFrames.popFront();
    if (!frame) {
        return Fetch::kNone;
    }
    const u32 lastId = getLastDecodedFrameId();
    if (lastId != 0 && !seqNewer(frame->m_idx, lastId)) {
        host::mediaEngine().releaseFrame(*frame);
        return Fetch::kSkipped;
    }
    out = std::move(*frame);
    // The grid stamp was for pacing, so the frame leaves with the one it was sent with. This needs
    // the id and the grid stamp unchanged since arrival.
    restoreSentStamp(out);
    out.m_decodeStamp = now;
    setLastDecodedFrameId(out.m_idx);
    setLastDecodedEndSeq(out.m_endSeq);
    // The test keeps id 0 from wrapping to the largest u32.
    if (out.m_idx != 0) {
        clearOutdatePending(out.m_idx - 1);
    }
    onFrameReady(out, Outcome::kDecoded, now);
    return Fetch::kFrame;
}

void AudioStreamHolder::switchToHasVideoMode(u32 minBufferMs, bool fastPlayHqMode) {
    m_jitterBuffer->setHasVideo(true);
    m_jitterBuffer->setFirstSyncDone(false);
    // Low-latency play takes the video flag and the new first sync, but keeps its jitter gate and
    // fast-play setting.
    if (audio_play::isLowLatency()) {
        logMessage(kLogInfo, "%s %u %lld Not update audio lowlate minbuffer as switch.",
                   LogTag::kAudioSwitch, m_appId, static_cast<long long>(m_uid));
        return;
    }
    m_jitterBuffer->setMaxJitterMinGate(minBufferMs);
    m_jitterBuffer->setEnableFastPlayHightQualityMode(fastPlayHqMode);
}

void AudioStreamHolder::switchToNoVideoMode() {
    m_jitterBuffer->setHasVideo(false);
    m_jitterBuffer->setEnableFastPlayHightQualityMode(false);
}

bool AudioStreamHolder::isOlderThan(u32 now, u32 marginMs) const {
    // With a last raw frame at 5000 and a margin of 3000, this turns true at 8001.
    return seqNewer(now, m_statics.getLastRawFrameTime() + marginMs);
}

void AudioStreamHolder::onFrameArrive(AVFrame& frame) {
    if (!audio_play::isLowLatency()) {
        smoothCaptureStamp(frame);
    }
}

// Senders stamp audio when they get round to it, though it was sampled at an even pace. The jitter
// buffer paces the frames by stamps on an even grid; the decoder gets each frame's stamp as it was
// sent. The grid steps by the whole milliseconds that the host gives as the frame duration, up to
// half a millisecond a frame off the true pace (23 for 1024 samples at 44.1 kHz, 23.22 ms), so
// each frame moves the grid one millisecond toward its stamp and the grid keeps the sender's pace.
void AudioStreamHolder::smoothCaptureStamp(AVFrame& frame) {
    const u32 referenceId = m_jitterBuffer->getFirstFrameId();
    u32 referenceStamp = m_jitterBuffer->getFirstFrameStamp();
    // Without a reference there is no grid, and an id below the reference would wrap in the
    // subtraction that follows.
    if (referenceId == 0 || referenceStamp == 0 || frame.m_idx < referenceId) {
        return;
    }
    const u32 expected = referenceStamp + (frame.m_idx - referenceId) * frame.m_duration;
    // One of the two differences wraps and the smaller is the true distance: 5227 against 5230
    // gives 3. This also holds where the stamps themselves wrap.
    const u32 distance = std::min(frame.m_capStamp - expected, expected - frame.m_capStamp);
    // Beyond 300 ms the grid starts anew at this frame, which keeps its stamp. From 100 to 300 ms
    // both the stamp and the grid are left as they are.
    if (distance > kRebaseAboveMs) {
        m_jitterBuffer->setFirstFrame(frame.m_idx, frame.m_capStamp);
    }
    if (distance == 0 || distance >= kSnapBelowMs) {
        return;
    }
    // Adding -1U in u32 arithmetic is a step back by one.
    const u32 towardSent = seqNewer(frame.m_capStamp, expected) ? 1 : -1U;
    referenceStamp += towardSent;
    if (referenceStamp == 0) {  // The buffer takes a stamp of 0 for no reference at all.
        referenceStamp += towardSent;
    }
    // Moving the reference shifts the whole grid. With reference 100 at 5000 and 23 ms a frame,
    // frame 110 is expected at 5230; sent with 5240, it moves the reference to 5001 and is itself
    // paced at 5231.
    m_jitterBuffer->setFirstFrame(referenceId, referenceStamp);
    const u32 sentStamp = frame.m_capStamp;
    frame.m_capStamp = expected + towardSent;
    rememberSentStamp(frame, sentStamp);
}

void AudioStreamHolder::rememberSentStamp(const AVFrame& frame, u32 sentStamp) {
    // The smallest id makes room, so frames that never reach the decoder cannot let the map grow
    // without bound.
    if (m_sentStamps.size() >= kMaxRawFrames) {
        m_sentStamps.erase(m_sentStamps.begin());
    }
    m_sentStamps[frame.m_idx] = {.m_pacedStamp = frame.m_capStamp, .m_sentStamp = sentStamp};
}

// Frames not newer than the one handed over will never be, so their stamps are forgotten too.
void AudioStreamHolder::restoreSentStamp(AVFrame& frame) {
    const auto stamps = m_sentStamps.find(frame.m_idx);
    // The grid stamp must match too, so a frame with the same id but another stamp keeps its own.
    if (stamps != m_sentStamps.end() && stamps->second.m_pacedStamp == frame.m_capStamp) {
        frame.m_capStamp = stamps->second.m_sentStamp;
    }
    std::erase_if(m_sentStamps,
                  [&](const auto& entry) { return !seqNewer(entry.first, frame.m_idx); });
}

bool AudioStreamHolder::isFrameBlocked(u32 frameId) const {
    const u32 lastId = getLastDecodedFrameId();
    // Before the first decoded frame there is nothing to measure a jump from, so no id is blocked.
    return lastId != 0 && seqNewer(frameId, lastId + kMaxIdJump);
}

bool AudioStreamHolder::isBehindRelease(u32 frameId, u8 ssrc) const {
    const bool continuesPlay =
        m_newestReleasedId != 0 && frameId == m_newestReleasedId + 1 && ssrc == m_releasedSsrc;
    // Low-latency play adds one case to the base rule: the direct successor of the newest released
    // frame, if it has the same ssrc.
    return FrameHolder::isBehindRelease(frameId, ssrc) ||
           (continuesPlay && audio_play::isLowLatency());
}

u32 AudioStreamHolder::getRawLimit() const {
    return kMaxRawFrames;
}

void AudioStreamHolder::onRawFrameDropped(AVFrame& frame) {
    // The drop is counted for all audio play and for this stream, and the payload is gone when
    // this returns.
    audio_play::statics().addDiscardedFrames(1);
    m_statics.addDiscardedFrames(1);
    host::mediaEngine().releaseFrame(frame);
}

void AudioStreamHolder::onBlockedFrame() {
    m_statics.countFarAheadFrame();
}

void AudioStreamHolder::onOutdatedFrame() {
    m_statics.countLateFrame();
}

void AudioStreamHolder::onRawFramePushed(const AVFrame& frame, u32 now) {
    // This also renews the time that isOlderThan measures from.
    m_statics.onRawFrame(frame.m_bVoiceActive, now);
}

void AudioStreamHolder::onPendingFramePushed(const AVFrame& /*frame*/, u32 /*now*/) {
    m_statics.countPendingFrame();
}

void AudioStreamHolder::onPendingChanged() {
    // The statistics keep the largest count since it was last taken or reset.
    m_statics.updateMaxRawFrames(getPendingFrameCount());
}

void AudioStreamHolder::onFrameReady(const AVFrame& /*frame*/, Outcome /*outcome*/, u32 /*now*/) {
    // getFrameToDecode calls this with m_lock held, so it should stay brief.
    m_statics.countReadyFrame();
}

void AudioStreamHolder::onFrameDecoded(AVFrame& frame, u32 now) {
    // AudioPlayBuffer uses this stamp to split a long delay into its parts in the log.
    frame.m_decodedStamp = now;
    m_statics.countDecodedFrame();
}

void AudioStreamHolder::onFramePlaying(AVFrame& /*frame*/, u32 /*now*/) {
    m_statics.countPlayingFrame();
}

}  // namespace VXMediaTrans
