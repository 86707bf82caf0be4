/*
 * Runs the decoder of one stream: a step opens it once the codec is known, pulls frames into the
 * holder, decodes some and sets the sleep until the next step. Decoded pictures go back to the
 * holder, or are counted as played at once when the decoder draws to the screen or the stream is
 * only relayed. setCodecType() has to come first, since without an open decoder a step only runs
 * the holder's timer. The codec status leads from unknown to known to opened, and back to unknown
 * when the thread exits.
 */
#include "video/downlink/playout/video_decode_thread.h"

#include <algorithm>
#include <utility>

#include <vxmediatrans/events/video_frames.h>

#include "core/config/config_manager.h"
#include "core/media_manager.h"
#include "core/state/meta_data_handler.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/bool_text.h"
#include "foundation/text/text_utils.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "stats/report/report_callback_manager.h"
#include "stats/video/stream_statics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/jitter/video_jitter_buffer.h"
#include "video/downlink/playout/play_delay_record.h"
#include "video/downlink/playout/video_playout.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/stream_manager.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMinIntervalMs = 1;
constexpr u32 kMaxIntervalMs = 20;
constexpr u32 kExtraLowLatencyMaxIntervalMs = 2;
// Bounds one step, so that the holder's timer and the next pull get their turn even while frames
// keep coming.
constexpr u32 kMaxFramesPerCycle = 10;
constexpr u32 kDecoderInfoPeriodMs = 10000;
constexpr double kAssumedFrameIntervalMs = 30;

u32 maxIntervalMs() {
    return VXUserInfo::instance()->isExtraLowLatency() ? kExtraLowLatencyMaxIntervalMs
                                                       : kMaxIntervalMs;
}

ReportCallbackManager& reports() {
    return *MediaManager::instance()->getReportCallbackManager();
}

void releaseAll(AVFrameArray& pictures) {
    for (AVFrame& picture : pictures) {
        host::mediaEngine().releaseFrame(picture);
    }
}

}  // namespace

VideoDecodeThread::VideoDecodeThread(VideoPlayout& playout)
    : XThread("vx video decode", maxIntervalMs(), false),
      m_playout(playout),
      m_holder(playout.getVideoStreamHolder()),
      m_decoder(playout.getDecoderHandle()) {}

// step() works on this class's members, so the thread is stopped before any of them is destroyed.
VideoDecodeThread::~VideoDecodeThread() {
    stop();
}

void VideoDecodeThread::onThreadCreated() {
    setCodecChangeStatus(false);
    XThread::onThreadCreated();
}

// Sets the codec back to unknown, without which setCodecType() would ignore the codec of a next
// run. Clearing m_lastDecodeStamp keeps the pause between runs out of the decode time.
void VideoDecodeThread::onThreadExit() {
    m_codecType = 0;
    setCodecStatus(CodecStatus::kUnknown);
    setCodecChangeStatus(false);
    m_lastDecodeStamp = 0;
    m_decoder.reset();
    XThread::onThreadExit();
}

void VideoDecodeThread::setCodecType(i32 codecType) {
    if (m_codecStatus != CodecStatus::kUnknown) {
        return;
    }
    CodecTypeEvent event;
    event.m_codecType = codecType;
    event.m_speakerUid = m_playout.getSpeakerUid();
    event.m_streamId = m_playout.getStreamId();
    host::deliver(event);

    // Stored before the status, because openDecoderOnCodec() uses m_codecType as soon as it sees
    // kKnown.
    m_codecType = codecType;
    setCodecStatus(CodecStatus::kKnown);
    if (m_playout.isP2PStream()) {
        p2p::manager().updateVideoDecoderType(m_playout.getStreamId(), static_cast<u32>(codecType));
    }
}

void VideoDecodeThread::setCodecStatus(CodecStatus status) {
    const CodecStatus before = m_codecStatus.exchange(status);
    logMessage(kLogInfo, "%s %u %llu set codec status from %u to %u", LogTag::kVideoDecode,
               m_playout.getAppId(), m_playout.getStreamId(), static_cast<u32>(before),
               static_cast<u32>(status));
}

void VideoDecodeThread::setCodecChangeStatus(bool pending) {
    if (m_codecChangePending.exchange(pending) != pending) {
        logMessage(kLogInfo, "%s %u %llu set codec change status from %s to %s",
                   LogTag::kVideoDecode, m_playout.getAppId(), m_playout.getStreamId(),
                   boolText(!pending), boolText(pending));
    }
}

void VideoDecodeThread::step(u32 now) {
    // Cleared before the work, so that a wake arriving during the step is not wiped at its end.
    clearWake();
    openDecoderOnCodec();
    if (m_decoder.isOpen()) {
        reportDecoderInfo(now);
        checkHolderStall(now);
        m_holder.pullFrames(now);
        decodeLoop(now);
    }
    m_holder.onTimer(now);
}

void VideoDecodeThread::openDecoderOnCodec() {
    if (m_codecStatus != CodecStatus::kKnown) {
        return;
    }
    // Moved on before open(), so later steps do not call it again for the same codec, whatever
    // came of it.
    setCodecStatus(CodecStatus::kOpened);
    const auto isSet = [this](u32 key) {
        return ConfigManager::instance()->getStreamConfig(m_playout.getStreamId(), key, 0) != 0;
    };
    const MetaDataHandler& metaData = m_playout.getVideoAppManager().getMetaDataHandler();
    m_decoder.open(m_codecType, metaData.getMicPos(m_playout.getSpeakerUid()),
                   isSet(StreamConfigKey::kDecoderFlag1), isSet(StreamConfigKey::kDecoderFlag2));
}

void VideoDecodeThread::reportDecoderInfo(u32 now) {
    const u64 streamId = m_playout.getStreamId();
    // A stamp of 0 marks the first call, which reports codec and decoder kind. Until a picture
    // size is known each call asks for it again; after that it waits ten seconds between
    // questions.
    if (m_lastDecoderInfoStamp == 0) {
        reports().addReportDimension(streamId, DimensionKey::kH265, m_codecType == kCodecH265);
        reports().addReportDimension(streamId, DimensionKey::kHardDecode,
                                     !m_decoder.isSoftwareDecoding());
    } else if (m_pictureWidth != 0 && m_pictureHeight != 0 &&
               !seqNewer(now, m_lastDecoderInfoStamp + kDecoderInfoPeriodMs)) {
        return;
    }
    m_lastDecoderInfoStamp = now;

    u32 width = 0;
    u32 height = 0;
    m_decoder.getPictureSize(width, height);
    if (width != m_pictureWidth || height != m_pictureHeight) {
        m_pictureWidth = width;
        m_pictureHeight = height;
        reports().addReportDimension(streamId, DimensionKey::kDestinationIp,
                                     formatText("%u*%u", width, height));
    }
}

void VideoDecodeThread::checkHolderStall(u32 now) {
    if (m_lastStallCheckStamp == 0) {
        m_lastStallCheckStamp = now;
        return;
    }
    if (VXUserInfo::instance()->isLowLatency() || m_holder.getJitterBuffer().isFastMode()) {
        return;
    }
    const double measuredMs = m_holder.getFrameRateCalc().getFrameInterval();
    const double intervalMs = isDoubleEqual(measuredMs, 0) ? kAssumedFrameIntervalMs : measuredMs;
    if (now - m_lastStallCheckStamp < intervalMs) {
        return;
    }
    m_lastStallCheckStamp = now;
    // Finding neither raw nor pending frames counts as a failure, at most once per frame interval:
    // every 40 ms at 25 frames per second, or every 30 ms while nothing is measured.
    if (m_holder.getRawFrameCount() == 0 && m_holder.getPendingFrameCount() == 0) {
        m_holder.addDecodeFailure();
    }
}

void VideoDecodeThread::decodeLoop(u32 now) {
    for (u32 pass = 0; pass < kMaxFramesPerCycle; ++pass) {
        const bool decoded = decodeOne(now);
        // Called even when nothing was decoded, so that the next time span starts here, and before
        // the test below, which reads the interval it sets.
        adjustInterval(decoded, now);
        if (!decoded) {
            return;
        }
        // The loop goes on if the decoder asks for more, if a software decoder has no idle time
        // left, or in extra low latency; otherwise one frame per step is enough. At 60 frames per
        // second and 15 ms decoding, 16.7 - 15 - 3 is below 0 and the interval becomes 1.
        const bool hasNoTimeToSleep =
            m_decoder.isSoftwareDecoding() && getInterval() <= kMinIntervalMs;
        if (!m_decoder.wantsMoreFrames() && !hasNoTimeToSleep &&
            !VXUserInfo::instance()->isExtraLowLatency()) {
            return;
        }
    }
}

bool VideoDecodeThread::decodeOne(u32 now) {
    AVFrame frame;
    auto fetch = FrameHolder::Fetch::kSkipped;
    // Skipped frames do not use up a pass of decodeLoop().
    while (fetch == FrameHolder::Fetch::kSkipped) {
        fetch = m_holder.getFrameToDecode(frame, now);
    }
    if (fetch == FrameHolder::Fetch::kNone) {
        return false;
    }

    checkFirstNormalIFrame(frame);
    // The old decoder stays until a key frame, which can be decoded without its predecessors. The
    // flag is cleared before the reset, so a change announced during the reset stays pending.
    if (m_codecChangePending && host::mediaEngine().isKeyFrame(frame)) {
        setCodecChangeStatus(false);
        m_decoder.reset();
    }
    reportDecodeStart(frame);
    handleDecode(frame);
    return true;
}

// A decoder that fell behind may lose the first normal I frame to a discard, which resumes at a
// later key frame: fast access is then over with the first frame decoded after it, or it would
// never be, and a P2P stream would never go to its peers.
void VideoDecodeThread::checkFirstNormalIFrame(const AVFrame& frame) {
    if (!m_holder.getVideoJitterBuffer().takeFirstNormalIFrameTurn(frame.m_idx)) {
        return;
    }
    logMessage(kLogInfo, "%s %u %llu time to decode first normal I frame %u", LogTag::kVideoDecode,
               m_playout.getAppId(), m_playout.getStreamId(), frame.m_idx);
    m_playout.getStreamManager().getVideoReceiver().onFastAccessFinished();
    if (m_playout.isP2PStream()) {
        p2p::manager().onFastAccessFinish(m_playout.getStreamId());
    }
}

void VideoDecodeThread::reportDecodeStart(const AVFrame& frame) {
    const u64 streamId = m_playout.getStreamId();
    // True once: the first frame's stamp goes to the stage statistics, or straight into the report
    // if the stream has none.
    if (std::exchange(m_awaitingFirstFrame, false)) {
        const u64 stamp = host::tickCount64();
        if (const auto stages =
                m_playout.getVideoAppManager().getVideoStatics().getVideoStageStatic(streamId)) {
            stages->setDecodeFrameStamp(VideoStageStatics::kKeyFrameAtDecoder, stamp);
        } else {
            reports().addReportData(streamId, ReportKey::kDecoderRecvIFrameStamp, stamp);
        }
    }
    reports().addReportData(streamId, ReportKey::kVideoPushDecodeDelay,
                            host::tickCount() - frame.m_recvStamp);
}

void VideoDecodeThread::handleDecode(AVFrame& frame) {
    AVFrameArray pictures;
    if (m_decoder.decode(frame, pictures) && pictures.size() != 0) {
        passOn(pictures);
        return;
    }
    // Reached when decode() fails, perhaps with pictures already added, and when it succeeds
    // without any. Either counts as a failure unless the decoder draws to the screen.
    releaseAll(pictures);
    if (!m_decoder.isHardwareDecodingToScreen()) {
        m_holder.onDecodeFailed();
    }
}

void VideoDecodeThread::passOn(AVFrameArray& pictures) {
    const u32 now = host::tickCount();
    // In P2P mode a stream is received for the peers' sake even while nobody watches it.
    const bool isOnlyRelayed = !m_playout.isSubscribed() &&
                               m_playout.getVideoAppManager().getVideoConfig().getP2pState() ==
                                   VideoConfigManager::P2pState::kP2p;
    // These pictures are not queued for rendering, so they count as played now. Counting comes
    // before the release because it reads the picture.
    if (m_decoder.isHardwareDecodingToScreen() || isOnlyRelayed) {
        for (AVFrame& picture : pictures) {
            countAsPlayed(picture, now);
        }
        releaseAll(pictures);
        return;
    }
    // What is left here is a hardware decoder in neither mode: its pictures are dropped uncounted.
    if (!m_decoder.isSoftwareDecoding() && !m_decoder.isHardwareDecodingToMemory()) {
        releaseAll(pictures);
        return;
    }

    if (pictures.m_count > AVFrameArray::kCapacity) {
        logMessage(kLogInfo, "%s decode frames %d out of AVFrame MAX List", LogTag::kVideoDecode,
                   static_cast<i32>(pictures.m_count));
    }
    for (AVFrame& picture : pictures) {
        m_holder.addDecodedFrame(picture, now);
    }
}

void VideoDecodeThread::onVideoRenderEvent(u32 decodeIndex, u32 now) {
    AVFrame picture;
    m_decoder.getRenderedFrame(decodeIndex, picture);
    countAsPlayed(picture, now);
}

void VideoDecodeThread::countAsPlayed(AVFrame& picture, u32 now) {
    m_holder.onFrameDecoded(picture, now);
    m_holder.onFramePlaying(picture, now);
    m_holder.onFramePlayed(now);
    StreamStatics& statics = m_playout.getStatics();
    // Built after the holder calls, so that anything they write into the picture is in the record.
    // They all get the same now, which makes decoded, playing and played one moment.
    const PlayDelayRecord record = makePlayDelayRecord(picture, now);
    statics.getPlayTracer().onFramePlayed(picture, m_holder.getFirstKeyPts(), now);
    statics.getPlayTracer().onVideoFrameDraw(record);
    statics.getPlayDelay().onFrameRendered(record);
}

void VideoDecodeThread::adjustInterval(bool decoded, u32 now) {
    const u32 finishedAt = host::tickCount();
    const u32 startedAt = m_lastDecodeStamp != 0 ? m_lastDecodeStamp : now;
    // A first measurement has no earlier stamp and runs from the step's now. A decode that ends
    // within the same tick adds nothing, so 0 ms is never passed on.
    if (decoded && seqNewer(finishedAt, startedAt)) {
        m_holder.addDecodeUse(finishedAt - startedAt);
    }
    m_lastDecodeStamp = finishedAt;
    // Without a frame rate getIdleTime() gives the largest u32, which the clamp turns into 20 ms,
    // or 2 ms in extra low latency. An idle time of 17 ms is used as it is, or cut to 2.
    setInterval(
        std::clamp(m_holder.getDecodeDiscard().getIdleTime(), kMinIntervalMs, maxIntervalMs()));
}

}  // namespace VXMediaTrans
