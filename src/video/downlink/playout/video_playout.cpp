/*
 * Carries the assembled frames of one stream towards the decode thread and watches what becomes of
 * them. processVideoFrame reads what it needs from a frame, drops duplicates by id and hands the
 * rest to the holder, through the jitter buffer or, for extra low latency, straight into the
 * pending list. The first frame kept arms the render check, which reports a failing P2P stream and
 * then disarms itself until another frame is kept. Apart from that path, frame losses can lengthen
 * the delay of the video and its tied audio together.
 */
#include "video/downlink/playout/video_playout.h"

#include <algorithm>

#include <vxmediatrans/requests/stream.h>

#include "audio/downlink/playout/audio_frame_handler.h"
#include "audio/downlink/playout/audio_frame_manager.h"
#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/numeric.h"
#include "foundation/sequence.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "stats/report/report_callback_manager.h"
#include "stats/report/statics_via_sig.h"
#include "stats/video/stream_statics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/jitter/jitter_buffer.h"
#include "video/downlink/playout/sei_delay_reader.h"
#include "video/downlink/playout/video_decode_thread.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/downlink/sync/av_sync.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kLogEveryNthUnbufferedFrame = 600;
constexpr u32 kForcedIncreasePeriodMs = 6000;
constexpr u32 kMinForcedIncreaseMs = 500;
constexpr u32 kMaxForcedIncreaseMs = 4000;

// Used when the host returns no decoder, so that getDecoderHandle has an object to refer to. Its
// decode still takes the frame and must release it, or the payload would leak.
class MissingDecoder final : public IHostVideoDecoder {
public:
    bool isOpen() override { return false; }

    bool decode(AVFrame& frame, AVFrameArray& /*pictures*/) override {
        host::mediaEngine().releaseFrame(frame);
        return false;
    }
};

ReportCallbackManager& reports() {
    return *MediaManager::instance()->getReportCallbackManager();
}

}  // namespace

// The parts get *this while it is still being built. The constructor of VideoStreamHolder reads
// the stream id, the app id and the parameters, so m_app and m_params must be initialised before
// it. The decode thread refers to the holder and the decoder and comes last.
VideoPlayout::VideoPlayout(StreamManager& owner, VideoAppManager& app, const Params& params)
    : m_owner(owner),
      m_app(app),
      m_params(params),
      m_decoder(host::callback().createVideoHandle(app.getAppIdInfo().getGroupId(),
                                                   params.m_streamId, getAppId())),
      m_missingDecoder(m_decoder ? nullptr : std::make_unique<MissingDecoder>()),
      m_statics(std::make_unique<StreamStatics>(*this)),
      m_seiReader(std::make_unique<SeiDelayReader>(params.m_streamId)),
      m_holder(std::make_unique<VideoStreamHolder>(*this)),
      m_avSync(std::make_unique<AVSync>(*this)),
      m_decodeThread(std::make_unique<VideoDecodeThread>(*this)) {}

VideoPlayout::~VideoPlayout() {
    m_statics->logFrameInfo(/*force=*/true);
    // The thread must end while the members it uses are still whole, so it is stopped before any
    // of them is destroyed.
    m_decodeThread->stop();
}

void VideoPlayout::ReturnToHost::operator()(IHostVideoDecoder* decoder) const {
    host::callback().releaseVideoHandle(decoder);
}

void VideoPlayout::reset() {
    // A frame whose id is still in the index is dropped as a duplicate, so ids can be used again
    // only after this.
    m_frameIndex.clear();
    m_holder->reset();
    m_lastForcedIncreaseStamp = 0;
}

u32 VideoPlayout::getAppId() const {
    return m_app.getAppIdInfo().getAppId();
}

u32 VideoPlayout::getStreamType() const {
    return m_app.getAppIdInfo().getStreamType(getStreamId());
}

bool VideoPlayout::isP2PStream() const {
    return getStreamType() == StreamKind::kP2P;
}

bool VideoPlayout::isH265() const {
    return m_decodeThread->getCodecType() == kCodecH265;
}

std::shared_ptr<FrameHolder> VideoPlayout::getTiedAudioHolder() const {
    const auto handler =
        AudioFrameManager::instance()->getHandlerByVideoStreamId(getStreamId(), getStreamId());
    // The pointer leads to the holder but shares ownership of the whole handler, so the audio
    // stays alive while a caller uses it.
    return handler ? std::shared_ptr<FrameHolder>(handler, &handler->getStreamHolder()) : nullptr;
}

void VideoPlayout::processVideoFrame(AVFrame& frame, u32 packetCount, u32 now) {
    reports().addReportData(getStreamId(), ReportKey::kVideoPts, frame.m_capStamp);
    getDecoderHandle().onFrameReceived(frame);
    // Must come before the frame is added, since the restart empties the holder and would take
    // this frame with it.
    if (m_networkRecover.hasRecoverMarker(frame, now)) {
        restartAfterNetworkRecover(frame);
    }
    m_seiReader->read(frame, now);
    m_decodeThread->setCodecType(frame.m_codecType);

    // A duplicate has still passed the host's onFrameReceived and the SEI reader. A frame that the
    // jitter buffer refused stays in the index, so a second copy of it ends here too.
    if (m_frameIndex.contains(frame.m_idx)) {
        host::mediaEngine().releaseFrame(frame);
        return;
    }
    m_frameIndex.add(frame.m_idx, {packetCount, frame.m_endSeq, frame.m_capStamp});
    m_statics->getPlayTracer().onFrameToPlay(frame);
    updateFrameRate(frame);

    // From here on the payload may belong to the holder or be released, so whatever reads the
    // frame comes earlier.
    const bool kept = VXUserInfo::instance()->isExtraLowLatency() ? passToDecoder(frame)
                                                                  : passToJitterBuffer(frame, now);
    if (kept && !m_renderCheckStarted) {
        startRenderCheck(now);
    }
}

// The publisher has dropped its backlog after an outage, so what we hold is stale as well.
void VideoPlayout::restartAfterNetworkRecover(const AVFrame& frame) {
    logMessage(kLogInfo, "processVideoFrameSei, detect network recover, id=%u, dts=%u", frame.m_idx,
               frame.m_capStamp);
    if (const auto audio = getTiedAudioHolder()) {
        audio->reset();
    }
    m_holder->reset();
}

void VideoPlayout::updateFrameRate(const AVFrame& frame) {
    VideoFrameRateCalc& calculator = m_holder->getFrameRateCalc();
    calculator.onFrame(frame.m_idx, host::mediaEngine().isBFrame(frame), frame.m_capStamp);
    const auto frameRate = saturatingCast<u32>(calculator.getFrameRate());
    if (frameRate != m_reportedFrameRate) {
        m_reportedFrameRate = frameRate;
        reports().addReportDimension(getStreamId(), DimensionKey::kFrameRate, frameRate);
    }
}

bool VideoPlayout::passToDecoder(AVFrame& frame) {
    if (frame.m_idx % kLogEveryNthUnbufferedFrame == 0) {
        logMessage(kLogInfo, "processVideoFrame extra lowlate mode, idx:%u", frame.m_idx);
    }
    if (!m_holder->addFrameUnbuffered(frame, host::lastTickCount())) {
        return false;
    }
    // The thread sleeps out the rest of a frame interval; without the call the frame could wait
    // that long.
    m_decodeThread->wakeUp();
    return true;
}

bool VideoPlayout::passToJitterBuffer(AVFrame& frame, u32 now) {
    if (!m_holder->addFrame(frame)) {
        host::mediaEngine().releaseFrame(frame);
        return false;
    }
    JitterBuffer& buffer = m_holder->getJitterBuffer();
    if (buffer.getUpdateParterInfoStatus()) {
        logMessage(kLogInfo, "%s %u %llu force updatePartnerJitterBufferInfo", LogTag::kVideoJitter,
                   getAppId(), getSpeakerUid());
        m_avSync->updatePartnerJitterBufferInfo(now);
        buffer.setUpdateParterInfoStatus(false);
    }
    if (buffer.hasFastDecodeDelta()) {
        m_app.getSubscribeManager().setFirstStreamsReady(true);
    }
    return true;
}

void VideoPlayout::onFastAccessStampInfo(u32 firstFastStamp, u32 lastFastStamp) {
    logMessage(kLogInfo,
               "%s appid:%u speakerUid:%llu recv fast access stamp info firstFastStamp %u "
               "lastFastStamp %u interval %ums",
               LogTag::kSubscribe, getAppId(), getSpeakerUid(), firstFastStamp, lastFastStamp,
               lastFastStamp - firstFastStamp);
    m_holder->getJitterBuffer().setFastAccessStampInfo(firstFastStamp, lastFastStamp);
}

void VideoPlayout::expireSeiDelayInfo(u32 now) {
    m_seiReader->expire(now);
}

void VideoPlayout::startRenderCheck(u32 now) {
    // Only P2P streams are watched, but the flag is set for the others too, so that they do not
    // come here with every frame.
    if (isP2PStream()) {
        m_holder->getRenderWatch().start(now);
    }
    m_renderCheckStarted = true;
    logMessage(kLogInfo, "%s %s video render check start ", LogTag::kVideoRecv,
               "VXMediaTrans::StreamManager::processVideoFrame");
}

void VideoPlayout::renderCheck(u32 renderStatus) {
    if (!m_renderCheckStarted) {
        logMessage(kLogInfo, "%s steramId:%llu  video render check,video frame not rec yet",
                   LogTag::kVideoRecv, getStreamId());
        return;
    }
    if (!isP2PStream()) {
        return;
    }
    const auto failure = m_holder->getRenderWatch().check(
        getDecoderHandle().isHardwareDecodingToScreen(), renderStatus, host::tickCount());
    if (!failure) {
        return;
    }
    logMessage(kLogInfo, "%s streamID:%lld video render check notifyP2pHttpStatus %d",
               LogTag::kVideoRecv, static_cast<i64>(getStreamId()), static_cast<i32>(*failure));
    // The two receivers get different numbers: for nothing decoded, notifyP2pHttpStatus gets 302
    // and reportP2PError gets 14; for nothing rendered, 303 and 13.
    constexpr u32 kRenderError = 13;
    constexpr u32 kDecodeError = 14;
    p2p::manager().notifyP2pHttpStatus(getStreamId(), static_cast<u32>(*failure), 0, "");
    StaticsViaSig::reportP2PError(
        getStreamId(),
        *failure == VideoRenderWatch::Failure::kNothingDecoded ? kDecodeError : kRenderError,
        p2p::manager().getLineId(getStreamId()));
    // Keeps one failure from being reported every second. The next frame kept starts the watch
    // again with fresh stamps.
    m_renderCheckStarted = false;
}

void VideoPlayout::forceIncreaseJitterByVideoLoss(u32 now) {
    // Read once, as another thread may change it between the tests. 0 means no increase yet; after
    // one at 10000, a call at 15999 returns here and one at 16000 goes on.
    const u32 lastStamp = m_lastForcedIncreaseStamp;
    if (VXUserInfo::instance()->isLowLatency() ||
        (lastStamp != 0 && seqNewer(lastStamp + kForcedIncreasePeriodMs, now))) {
        return;
    }
    const VideoRecvStatics& app = m_app.getVideoStatics().getVideoRecvStatics();
    const u32 recentLosses = m_statics->getPlayStatics().getLostFrames();
    // The stream's own losses count first; the figure of the whole app is used when there are
    // none.
    const u32 lossCount = recentLosses != 0 ? recentLosses : app.getLostFrames5();
    const u32 senceQuality = app.getBadQualityCode();
    if (lossCount != 0 && senceQuality != 0) {
        increaseJitterByShortfall(lossCount, senceQuality, now);
    }
}

void VideoPlayout::increaseJitterByShortfall(u32 lossCount, u32 senceQuality, u32 now) {
    JitterBuffer& video = m_holder->getJitterBuffer();
    const i32 spareMs = video.getSpareDelay(1, false);
    // A negative spare delay is the time that is missing. Unsigned subtraction turns -700 into 700
    // without overflow, even for the smallest i32.
    const u32 shortfallMs = spareMs < 0 ? 0 - static_cast<u32>(spareMs) : 0;
    // A shortfall of 300 ms changes nothing, one of 700 adds 700, and one of 5200 adds 4000. A
    // refusal leaves the stamp alone, so the next call may try again at once.
    if (shortfallMs < kMinForcedIncreaseMs) {
        logMessage(kLogInfo,
                   "%s appid:%u speakerUid:%llu failed to force increase jitter buffer by video "
                   "loss, lossCount %u, senceQualty %u, %s %u",
                   LogTag::kVideoLoss, getAppId(), getSpeakerUid(), lossCount, senceQuality,
                   spareMs >= 0 ? "redundance" : "force addJitter",
                   spareMs >= 0 ? static_cast<u32>(spareMs) : shortfallMs);
        return;
    }

    m_lastForcedIncreaseStamp = now;
    const u32 addedMs = std::min(shortfallMs, kMaxForcedIncreaseMs);
    const auto audio = getTiedAudioHolder();
    const u32 audioDelta = audio ? audio->getJitterBuffer().getDecodeDelta() : 0;
    logMessage(kLogInfo,
               "%s appid:%u speakerUid:%llu force increase jitter buffer by video loss, "
               "lossCount %u, senceQualty %u, force addJitter %u, redundance %u, "
               "decodeDelta (%u,%u)",
               LogTag::kVideoLoss, getAppId(), getSpeakerUid(), lossCount, senceQuality, addedMs,
               shortfallMs, audioDelta, video.getDecodeDelta());
    // Both sides grow by the same amount to stay in step. The delta is also 0 without a tied
    // holder, so the pointer is not null inside.
    if (audioDelta != 0) {
        audio->getJitterBuffer().forceIncreaseDecodeDelta(addedMs);
    }
    video.forceIncreaseDecodeDelta(addedMs);
}

}  // namespace VXMediaTrans
