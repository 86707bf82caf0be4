/*
 * Carries one audio stream from received frame to PCM. addFrames() fills the holder; each cycle of
 * the decode thread then pulls frames, decodes those that are due in small batches and passes the
 * results on together with the jitter buffer's surplus and target. Coded payloads are owned here
 * once they are fetched, and are released after each batch whether or not it was decoded. Calls
 * from other threads reach this work through the holder's jitter buffer, the atomics and the
 * locked decode state. Calls to the tied video go through its app's subscribe manager and are
 * skipped when the app is not found.
 */
#include "audio/downlink/playout/audio_frame_handler.h"

#include <utility>

#include <vxmediatrans/decoders.h>
#include <vxmediatrans/events/audio_play.h>

#include "audio/downlink/play_context.h"
#include "audio/downlink/playout/audio_decoded_frame_mgr.h"
#include "audio/downlink/playout/volume_level.h"
#include "audio/downlink/report/audio_statics.h"
#include "core/media_manager.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "stats/report/report_callback_manager.h"
#include "video/downlink/jitter/video_jitter_buffer.h"
#include "video/downlink/playout/video_playout.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/downlink/sync/av_sync.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kCycleMs = 20;
constexpr u32 kBatchFrames = 3;
constexpr u32 kPeakStride = 8;
constexpr u32 kLowLatencySurplusRank = 3;
constexpr u32 kLogEveryNthTick = 23;

void releaseAll(AudioFrameArray& frames) {
    for (AVFrame& frame : frames) {
        host::mediaEngine().releaseFrame(frame);
    }
}

/// Calls `action(VideoPlayout&)` if that video stream is being watched.
template <typename Action>
void withVideo(u32 appId, u64 streamId, Action action) {
    if (VideoAppManager* app = VideoManager::instance()->getAppManager(appId)) {
        app->getSubscribeManager().withStream(
            streamId, [&action](StreamManager& stream) { action(stream.getPlayout()); });
    }
}

}  // namespace

// m_qualityStatics is declared before m_holder, which is given a reference to it here, so it is
// built first and destroyed last. Keep that order in the class.
AudioFrameHandler::AudioFrameHandler(u64 uid, u32 minBufferMs, u32 resendJitterMs, bool hasVideo,
                                     u64 streamId)
    : XThread("vx audio decode", kCycleMs, /*urgent=*/true),
      m_uid(uid),
      m_streamId(streamId),
      m_holder(m_qualityStatics,
               {.m_uid = uid,
                .m_streamId = streamId,
                .m_minBufferMs = minBufferMs,
                .m_resendJitterMs = resendJitterMs},
               hasVideo),
      m_decoder(host::callback().createAudioHandle(streamId)),
      m_hasVideo(hasVideo) {
    logMessage(kLogInfo, "%s %lld create AudioFrameHandler, minBufSize:%d streamId %llu",
               LogTag::kAudioRecv, static_cast<long long>(uid), static_cast<i32>(minBufferMs),
               streamId);
}

AudioFrameHandler::~AudioFrameHandler() {
    // The thread has to end before the decoder is released and the members are destroyed, since
    // step() uses both. Leaving this to the base destructor would be too late, as it runs after
    // the members are gone.
    stop();
    if (m_decoder != nullptr) {
        host::callback().releaseAudioHandle(m_decoder);
    }
    logMessage(kLogInfo, "%s %lld delete AudioFrameHandler", LogTag::kAudioRecv,
               static_cast<long long>(m_uid));
}

void AudioFrameHandler::addFrames(std::span<AVFrame> frames) {
    for (AVFrame& frame : frames) {
        // A refused frame still belongs to this call and is released here; an accepted one belongs
        // to the holder.
        if (!m_holder.addFrame(frame)) {
            host::mediaEngine().releaseFrame(frame);
        }
    }
    checkPartnerJitterInfo();
}

void AudioFrameHandler::checkPartnerJitterInfo() {
    JitterBuffer& buffer = m_holder.getJitterBuffer();
    if (!buffer.getUpdateParterInfoStatus()) {
        return;
    }
    // Cleared before the update, so that a request raised while the update runs is kept for the
    // next addFrames(). With no video tied the request is used up without effect.
    buffer.setUpdateParterInfoStatus(false);
    withVideo(m_videoAppId, m_videoStreamId, [this](VideoPlayout& video) {
        video.getAVSync().updatePartnerJitterBufferInfo(host::tickCount());
        logMessage(kLogInfo, "%s %u %lld force updatePartnerJitterBufferInfo", LogTag::kAudioJitter,
                   video.getAppId(), static_cast<long long>(m_uid));
    });
}

void AudioFrameHandler::startDecodeThread() {
    if (isStopped()) {
        startThread();
    }
}

void AudioFrameHandler::stopDecodeThread() {
    if (!isStopped()) {
        stop();
    }
}

void AudioFrameHandler::reset() {
    m_holder.reset();
    {
        const std::lock_guard lock(m_stateLock);
        // Forgetting the first normal frame makes the next one count as first again, so
        // endFastAccess() is called once more. A discard run does not continue across a reset
        // either.
        m_state = {};
    }
    logMessage(kLogInfo, "%s %lld AudioFrameHandler reset", LogTag::kAudioRecv,
               static_cast<long long>(m_uid));
}

void AudioFrameHandler::resetWithPartner() {
    reset();
    withVideo(m_videoAppId, m_videoStreamId, [](VideoPlayout& video) {
        video.getVideoStreamHolder().getJitterBuffer().setFirstSyncDone(false);
    });
}

void AudioFrameHandler::clearAvSynced() {
    m_holder.getJitterBuffer().setFirstSyncDone(false);
}

void AudioFrameHandler::switchToHasVideoMode(u32 appId, u64 videoStreamId, u32 bufferMs,
                                             bool fastPlayHqMode) {
    logMessage(kLogInfo,
               "%s %llu AudioFrameHandler switch to has video mode, bufferSize %u appId %u "
               "streamId %llu bEnableFastPlayHqMode %u",
               LogTag::kAudioDecode, m_uid, bufferMs, appId, videoStreamId, u32{fastPlayHqMode});
    // hasVideo() can be true before this call, since the constructor may set it. A handler is tied
    // only while m_videoStreamId is not 0, and that is what the manager's lookups compare.
    m_hasVideo = true;
    m_videoAppId = appId;
    m_videoStreamId = videoStreamId;
    m_holder.switchToHasVideoMode(bufferMs, fastPlayHqMode);
}

void AudioFrameHandler::switchToNoVideoMode() {
    m_hasVideo = false;
    // Logged before the two ids are cleared, because the line reports the old ones.
    logMessage(kLogInfo,
               "%s %lld AudioFrameHandler switch to no video mode, oldAppId %u oldStreamId %llu",
               LogTag::kAudioDecode, static_cast<long long>(m_uid), m_videoAppId.load(),
               m_videoStreamId.load());
    m_videoAppId = 0;
    m_videoStreamId = 0;
    m_holder.switchToNoVideoMode();
}

void AudioFrameHandler::onSwitchLowLatency(bool toLowLatency, u32 minBufferMs) {
    // The buffer learns its new mode first, and the reset then drops the frames that were timed
    // under the old one. Whether the thread runs afterwards depends on pull mode and not on
    // toLowLatency.
    m_holder.getJitterBuffer().onAutoLowlateSwitch(toLowLatency, minBufferMs);
    reset();
    if (audio_play::isPullMode()) {
        stopDecodeThread();
    } else {
        startDecodeThread();
    }
}

void AudioFrameHandler::checkSetFastAccessStampInfo(bool valid, u32 firstFastStamp,
                                                    u32 lastFastStamp) {
    if (!valid) {
        return;
    }
    logMessage(kLogInfo,
               "%s %llu checkSetFastAccessStampInfo firstFastStamp %u lastFastStamp %u "
               "actualInterval %u",
               LogTag::kAudioDecode, m_uid, firstFastStamp, lastFastStamp,
               lastFastStamp - firstFastStamp);
    m_holder.getJitterBuffer().setFastAccessStampInfo(firstFastStamp, lastFastStamp);
}

void AudioFrameHandler::setEnableFastPlayHightQualityMode(bool on) {
    m_holder.getJitterBuffer().setEnableFastPlayHightQualityMode(on);
}

void AudioFrameHandler::addReference() {
    // The count goes up inside the argument of the log call, so this line cannot be removed or
    // made conditional without losing the reference.
    logMessage(kLogInfo, "%s %lld add AudioFrameHandler reference count %u", LogTag::kAudioRecv,
               static_cast<long long>(m_uid), ++m_references);
}

bool AudioFrameHandler::removeReference() {
    // The result of the one atomic decrement is kept, so of two removals at the same time just one
    // sees 0. Each call needs an earlier addReference(): from 0 the count would wrap to 4294967295
    // and give false.
    const u32 references = --m_references;
    logMessage(kLogInfo, "%s %lld remove AudioFrameHandler reference count %u", LogTag::kAudioRecv,
               static_cast<long long>(m_uid), references);
    return references == 0;
}

void AudioFrameHandler::setHostState(bool count, i32 value) {
    m_hostValue = value;
    if (count) {
        ++m_hostCount;
    }
}

bool AudioFrameHandler::hasRunLongerThan(u32 now, u32 marginMs) const {
    return m_holder.isOlderThan(now, marginMs);
}

void AudioFrameHandler::onTimer(u32 tick) {
    if (tick % kLogEveryNthTick == 0) {
        logMessage(kLogInfo, "%s %lld audio sync with video, video info appId %u streamId %llu",
                   LogTag::kAvSync, static_cast<long long>(m_uid), m_videoAppId.load(),
                   m_videoStreamId.load());
    }
    const u32 playTime = m_holder.getJitterBuffer().getBufferPlayTime(host::tickCount());
    MediaManager::instance()->getReportCallbackManager()->addReportData(
        m_streamId, ReportKey::kAudioPlayBuffer, playTime);
}

// The decode thread

void AudioFrameHandler::step(u32 now) {
    // Pulling comes first, so that what arrives from the holder's source in this cycle can be
    // decoded in the same cycle.
    m_holder.pullFrames(now);
    decodeFrames(now);
}

void AudioFrameHandler::decodeFrames(u32 now) {
    // Read once a cycle, so a mute takes effect with the next cycle, whereas the host is asked
    // before each batch whether the stream is playing.
    const bool muted = audio_play::isMuted();
    for (bool more = true; more;) {
        AudioFrameArray coded;
        // With 7 frames due, the loop decodes batches of 3, 3 and 1, and the empty fetch after
        // them returns. If the stream is not playing, is muted or has no ready decoder, the loop
        // ends after one batch, so at most 3 frames are then used up in a cycle.
        getRawFrmes(coded, kBatchFrames, now);
        if (coded.size() == 0) {
            return;
        }
        more = audio_play::askHost(SubscribeStreamMsg::kIsPlaying, 0) && !muted;
        if (more) {
            more = decodeBatch(coded);
        } else {
            // Frames that are dropped unheard still count as played, but with an empty discard
            // set.
            m_qualityStatics.addNotPlayingFrames(coded.size());
            for (const AVFrame& frame : coded) {
                countFrame(frame, {});
            }
        }
        releaseAll(coded);
    }
}

bool AudioFrameHandler::decodeBatch(const AudioFrameArray& coded) {
    if (m_decoder != nullptr) {
        // The codec is set before isReady() is asked, so the answer is for this batch. The first
        // frame can speak for all of them because getRawFrmes() ends a batch where the codec
        // changes.
        m_decoder->setNetCodec(coded.begin()->m_codecType);
    }
    if (m_decoder == nullptr || !m_decoder->isReady()) {
        m_qualityStatics.addDecoderNotReadyFrames(coded.size());
        return false;
    }

    AudioFrameArray decoded;
    const u32 start = host::tickCount();
    m_decoder->decode(coded, decoded);
    if (decoded.size() == 0) {
        audio_play::diagnoseEmptyDecode(m_streamId);
    }
    // Taken before the frames are handled, so the decode time leaves out handleDecodedFrames().
    // The same value is the time of decoding passed to the holder.
    const u32 end = host::tickCount();
    handleDecodedFrames(decoded, end);
    m_qualityStatics.addDecodeCountDiff(decoded.size() - coded.size());
    m_qualityStatics.addDecodeTime(end - start);
    // An empty result is no failure here: true lets decodeFrames() go on with the next batch.
    return true;
}

void AudioFrameHandler::getRawFrmes(AudioFrameArray& frames, u32 maxCount, u32 now) {
    static_assert(kBatchFrames <= AudioFrameArray::kCapacity);
    while (frames.size() < maxCount) {
        AVFrame frame;
        const FrameHolder::Fetch fetch = m_holder.getFrameToDecode(frame, now);
        if (fetch == FrameHolder::Fetch::kNone) {
            return;
        }
        if (fetch == FrameHolder::Fetch::kSkipped) {
            // A skipped fetch yields no frame, but more may follow it, so the holder is asked
            // again without using up a place in the batch.
            continue;
        }
        if (frames.size() != 0 && frame.m_codecType != frames.begin()->m_codecType) {
            logMessage(kLogInfo, "%s %lld getRawFrmes found two netCodec, %d %d",
                       LogTag::kAudioDecode, static_cast<long long>(m_uid),
                       frames.begin()->m_codecType, frame.m_codecType);
            // This frame has already left the holder and is not appended, so nobody else would
            // release its payload. The batch ends here and keeps to one codec; the next call
            // starts with the frame after this one.
            host::mediaEngine().releaseFrame(frame);
            return;
        }
        frame.m_speakerUid = m_uid;
        frames.append(frame);
        checkFirstNormalFrame(frame);
    }
}

void AudioFrameHandler::checkFirstNormalFrame(const AVFrame& frame) {
    {
        // Test and store share one lock, so a single caller gets past them until reset() clears
        // the id, where 0 means none yet. The block ends before the log and endFastAccess(), since
        // nothing is called under this lock.
        const std::lock_guard lock(m_stateLock);
        if (m_state.m_firstNormalFrameId != 0 || frame.m_bFastAccess) {
            return;
        }
        m_state.m_firstNormalFrameId = frame.m_idx;
    }
    logMessage(kLogInfo, "%s %lld AudioFrameHandler first normal frame %u decode",
               LogTag::kAudioDecode, static_cast<long long>(m_uid), frame.m_idx);
    audio_play::endFastAccess();
}

void AudioFrameHandler::handleDecodedFrames(AudioFrameArray& decoded, u32 now) {
    const JitterBuffer& buffer = m_holder.getJitterBuffer();
    const u32 rank = audio_play::isLowLatency() ? kLowLatencySurplusRank : 1;
    // Surplus and target are read once, so that all frames of a batch are judged by the same
    // values.
    const i32 surplusMs = buffer.getDecreasableDelta(rank, /*withGate=*/true);
    const u32 targetJitterMs = buffer.getTargetJitter();

    for (AVFrame& frame : decoded) {
        updatePeakLevel(frame);
        m_holder.onFrameDecoded(frame, now);
        m_holder.onFramePlaying(frame, now);
        // Starts empty for each frame. addDecodedFrame() fills it with the ids that it discarded,
        // so countFrame() has to come after it.
        std::set<u32> discarded;
        audio_play::decodedFrames().addDecodedFrame(m_uid, m_streamId, frame, surplusMs,
                                                    targetJitterMs, discarded);
        countFrame(frame, discarded);
    }
}

void AudioFrameHandler::updatePeakLevel(const AVFrame& frame) {
    const u32 peak = findPeakSample(pcmBytes(frame.m_data, frame.m_dataLen), kPeakStride);
    // Within this class only the decode thread's path leads here, so a separate compare and store
    // loses no peak. The atomic is there for readers on other threads.
    if (peak > m_peakLevel) {
        m_peakLevel = peak;
    }
}

void AudioFrameHandler::countFrame(const AVFrame& frame, const std::set<u32>& discarded) {
    // Fast access frames stay out of the counts, and discards reported along with them are not
    // entered in the run test.
    if (frame.m_bFastAccess) {
        return;
    }
    audio_play::statics().countPlayedFrames(m_uid, 1);
    // The set gives its ids in ascending order, which the run test relies on when it looks for
    // neighbours.
    for (const u32 frameId : discarded) {
        if (isSecondDiscardInRow(frameId)) {
            audio_play::statics().addDiscardedFrames(1);
            m_qualityStatics.addDiscardedFrames(1);
        }
    }
}

// A single discard is not heard; a run of them counts once.
bool AudioFrameHandler::isSecondDiscardInRow(u32 frameId) {
    const std::lock_guard lock(m_stateLock);
    const u32 lastId = m_state.m_lastDiscardedId;
    // An id of 0 or a repeated id leaves the state as it is, so a repeat does not break a run.
    if (frameId == 0 || frameId == lastId) {
        return false;
    }
    m_state.m_lastDiscardedId = frameId;
    // Discards of 10, 11, 12, 20 and 21 give true for 11 and 21 only: 10 and 20 follow nothing,
    // and at 12 the run has already been counted.
    const bool follows = lastId != 0 && frameId == lastId + 1;
    const bool wasInRun = std::exchange(m_state.m_inDiscardRun, follows);
    return follows && !wasInRun;
}

}  // namespace VXMediaTrans
