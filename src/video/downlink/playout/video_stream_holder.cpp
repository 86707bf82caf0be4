// The way of video frames into the pending list, and of pictures from the decoder to the host.

#include "video/downlink/playout/video_stream_holder.h"

#include <algorithm>
#include <utility>

#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/numeric.h"
#include "foundation/sequence.h"
#include "stats/video/stream_statics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/jitter/video_jitter_buffer.h"
#include "video/downlink/playout/play_delay_record.h"
#include "video/downlink/playout/video_playout.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kRawLimit = 2000;
constexpr u32 kWindowSeconds = 10;
constexpr u32 kMinWindowFrames = 100;
constexpr u32 kHardDecodeFrames = 5;
constexpr u32 kMaxHardDecodeIntervalMs = 350;
constexpr u32 kJitterFloorPeriodMs = 6000;
constexpr u32 kHardDecodeJitterFloorMs = 20;
constexpr u32 kMinReadyLogGapMs = 50;
constexpr u32 kMaxDecodeUseMs = 10000;
constexpr u32 kMaxDecodeUseExcessMs = 500;

}  // namespace

VideoStreamHolder::VideoStreamHolder(VideoPlayout& playout)
    : FrameHolder(LogTag::kVideoDecode, playout.getStreamId(), playout.getSpeakerUid(),
                  playout.getAppId()),
      m_playout(playout),
      m_frameRate(playout.getParams().m_frameRate),
      m_discard(*this, playout.getParams().m_bitRate, playout.getParams().m_frameRate) {
    logMessage(kLogInfo, "%s %u %llu video stream holder construct", m_tag, m_appId, m_uid);
    const VideoPlayout::Params& params = playout.getParams();
    // The window spans ten seconds of frames but at least 100 of them: 250 at a rate of 25, and
    // 100 at a rate of 5.
    m_jitterBuffer = std::make_unique<VideoJitterBuffer>(
        *this, JitterBuffer::Params{
                   .m_uid = m_uid,
                   .m_streamId = m_streamId,
                   .m_appId = m_appId,
                   .m_minBufferMs = params.m_maxJitterMinGate,
                   .m_resendJitterMs = params.m_resendJitterMs,
                   .m_windowSize = std::max(kWindowSeconds * params.m_frameRate, kMinWindowFrames),
               });
}

VideoStreamHolder::~VideoStreamHolder() {
    // The buffer refers to this holder, so it goes first, while the holder's members still exist.
    m_jitterBuffer.reset();
    logMessage(kLogInfo, "%s %u %llu video stream holder destruct", m_tag, m_appId, m_uid);
}

// One lock covers all the steps, so that others who take it see no half-cleared state. The
// measured frame interval survives, and m_firstKeyPts back at 0 makes pictures count as part of a
// fast start again.
void VideoStreamHolder::reset() {
    const Lock lock(m_lock);
    m_discard.reset();
    m_keyFrames.reset();
    m_frameRate.reset();
    FrameHolder::reset();
    m_progress = {};
    m_firstKeyPts = 0;
    logMessage(kLogInfo, "%s %u %llu VideoStreamHolder reset", m_tag, m_appId, m_uid);
}

void VideoStreamHolder::clearAllFrames() {
    logMessage(kLogInfo, "%s %u %llu clearAllFrames raw %u pending %u decoded %u", m_tag, m_appId,
               m_uid, m_rawFrames.size(), m_pendingFrames.size(), m_decodedFrames.size());
    m_rawFrames.clearAll();
    m_pendingFrames.clearAll();
    clearDecodedFrames();
}

void VideoStreamHolder::clearDecodedFrames() {
    // The clearing itself happens in the last argument: clear() empties the list and returns the
    // count for the log. Taking out this log line would leave the pictures in place.
    logMessage(kLogInfo, "%s %u %llu clearDecodedFrame all video decoded frames, delCnt:%u", m_tag,
               m_appId, m_uid, m_decodedFrames.clear());
}

VideoJitterBuffer& VideoStreamHolder::getVideoJitterBuffer() const {
    return static_cast<VideoJitterBuffer&>(*m_jitterBuffer);
}

u32 VideoStreamHolder::getRawLimit() const {
    return kRawLimit;
}

u32 VideoStreamHolder::getHardDecodeInterval() const {
    // The time of five frames, at most 350 ms: a rate of 25 gives 200 ms, while the 500 ms of a
    // rate of 10 are cut to 350.
    return std::min(mulDiv(kHardDecodeFrames, 1000, m_playout.getParams().m_frameRate),
                    kMaxHardDecodeIntervalMs);
}

VideoStreamHolder::ListStatus VideoStreamHolder::getStatus(const FrameList& list) const {
    const auto intervalMs = saturatingCast<u32>(m_frameRate.getFrameInterval());
    return {list.bufferedDuration(intervalMs), list.size(), intervalMs};
}

// Returns the real length of a period that has run out and begins the next one at now; until then
// it returns nothing. A start of 0 means not begun, so the first call just opens the period. For a
// start of 1000 and a length of 6000, a call at 7200 returns 6200 and moves the start to 7200.
std::optional<u32> VideoStreamHolder::endPeriod(u32& periodStart, u32 lengthMs, u32 now) {
    if (periodStart == 0) {
        periodStart = now;
    }
    if (!seqNotOlder(now, periodStart + lengthMs)) {
        return std::nullopt;
    }
    return now - std::exchange(periodStart, now);
}

bool VideoStreamHolder::addFrameUnbuffered(AVFrame& frame, u32 now) {
    const Lock lock(m_lock);
    onRawFramePushed(frame, now);
    if (!pushPendingFrame(frame, now, now)) {
        return false;
    }
    onPendingFramePushed(frame, now);
    return true;
}

VideoPlayStatics& VideoStreamHolder::playStatics() const {
    return m_playout.getStatics().getPlayStatics();
}

FirstVideoStatics& VideoStreamHolder::firstVideoStatics() const {
    return m_playout.getVideoAppManager().getVideoStatics().getFirstVideoStatics();
}

void VideoStreamHolder::onOutdatedFrame() {
    playStatics().incHolderRefused();
}

void VideoStreamHolder::onRawFramePushed(const AVFrame& frame, u32 now) {
    playStatics().addRecvRawFrame(host::mediaEngine().isBFrame(frame), now);
}

void VideoStreamHolder::onRawFrameDropped(AVFrame& frame) {
    const Lock lock(m_lock);
    const u32 now = host::lastTickCount();
    updateDecodePosition(frame, now);
    playStatics().addDiscardedFrame();
    m_playout.getStatics().onFrameDiscarded(frame.m_idx);
    trackFrameLoss(frame.m_idx, now);
    m_keyFrames.remove(frame);
    // Comes last, because the steps above still read the frame.
    host::mediaEngine().releaseFrame(frame);
}

void VideoStreamHolder::onPendingFramePushed(const AVFrame& frame, u32 now) {
    if (!frame.m_bFastAccess) {
        m_playout.getStatics().getErrorStatics().checkFrameToPendingLate(
            frame.m_idx, frame.m_recvStamp, now, frame.m_readyStamp);
    }
    firstVideoStatics().setFirstPendingStamp(now);
    playStatics().addPendingFrame();
    // onFrameReady takes the frame out of m_keyFrames again, whatever its outcome.
    m_keyFrames.add(frame);
    updateJitterFloor(now);
}

void VideoStreamHolder::onPendingChanged() {
    playStatics().updateHolderListMax(getPendingFrameCount());
}

void VideoStreamHolder::updateJitterFloor(u32 now) {
    // Called for every pending frame, but the floor is set at most once in 6 seconds, and not
    // before the first period has ended. The software floor comes from m_discard, which
    // addDecodeUse feeds with decode times; other decoders get 20 ms.
    if (!endPeriod(m_progress.m_floorPeriodStart, kJitterFloorPeriodMs, now)) {
        return;
    }
    const bool software = m_playout.getDecoderHandle().isSoftwareDecoding();
    m_jitterBuffer->updateBeforeHand(software ? m_discard.getJitterFloor()
                                              : kHardDecodeJitterFloorMs);
}

// A video buffer drops pending frames only from within pullFrames, so the lock is always held.
void VideoStreamHolder::onFrameReady(const AVFrame& frame, Outcome outcome, u32 now) {
    // Limits the log, not the accounting below: in a burst of ignored or discarded frames, logged
    // ones are more than 50 ms apart, while each frame is counted and leaves m_keyFrames.
    if (outcome != Outcome::kDecoded && now - m_progress.m_lastReadyLogStamp > kMinReadyLogGapMs) {
        m_progress.m_lastReadyLogStamp = now;
        logMessage(kLogInfo,
                   "%s %u %llu video frame ready to %s, lastFrameId %u frameId %u frameType %u "
                   "capStamp %u now %u",
                   LogTag::kVideoRecv, m_appId, m_uid,
                   outcome == Outcome::kIgnored ? "ignore" : "discard", getLastDecodedFrameId(),
                   frame.m_idx, frame.m_frameType, frame.m_capStamp, now);
    }
    playStatics().addReadyFrame();
    m_keyFrames.remove(frame);
}

void VideoStreamHolder::addDecodeUse(u32 ms) {
    const auto averageMs = saturatingCast<u32>(m_discard.getDecodeUse());
    // One stall must not distort the average. At an average of 30 ms, values up to 530 are taken;
    // above 10000 a value is refused whatever the average.
    if (ms > kMaxDecodeUseMs) {
        logMessage(kLogInfo, "%s %u %llu ignore valid decode use %u", LogTag::kPerf, m_appId, m_uid,
                   ms);
    } else if (ms > averageMs + kMaxDecodeUseExcessMs) {
        logMessage(kLogInfo, "%s %u %llu ignore valid decode use %u, curDecodeUse %u",
                   LogTag::kPerf, m_appId, m_uid, ms, averageMs);
    } else {
        m_discard.addDecodeTime(ms);
        playStatics().addDecodeTime(ms);
    }
}

void VideoStreamHolder::onDecodeFailed() {
    playStatics().addDecodeFailFrame();
}

bool VideoStreamHolder::addDecodedFrame(AVFrame& picture, u32 now) {
    // The picture belongs to this method either way. A second one with the same decode index is
    // released here, so the caller must not use it after false.
    if (m_decodedFrames.contains(picture.m_decodeIdx)) {
        logMessage(kLogInfo, "%s %u %llu duplicated decoded frame %u %u", m_tag, m_appId, m_uid,
                   picture.m_decodeIdx, picture.m_idx);
        host::mediaEngine().releaseFrame(picture);
        return false;
    }
    // Stamped before the insertion, because a picture in the list can be taken for rendering right
    // away.
    onFrameDecoded(picture, now);
    m_decodedFrames.insert(picture);
    if (VXUserInfo::instance()->isLowLatency()) {
        m_decodedFrames.thinOut();
    }
    return true;
}

void VideoStreamHolder::onFrameDecoded(AVFrame& frame, u32 now) {
    frame.m_decodedStamp = now;
    playStatics().addDecodedFrame();
    firstVideoStatics().setFirstDecodedStamp(now);
    m_playout.getStatics().getPlayTracer().onFrameDecoded(frame);
    m_discard.setDecodedInfo(frame.m_decodeOut1, frame.m_decodeOut2);
    m_renderWatch.onDecoded(now);

    // Taken for m_progress, which reset clears under the same lock.
    const Lock lock(m_lock);
    m_progress.m_maxDecodedQueue = std::max(m_progress.m_maxDecodedQueue, m_decodedFrames.size());
}

std::optional<AVFrame> VideoStreamHolder::getFrameToRender(u32 now) {
    const auto head = m_decodedFrames.peekFirst();
    if (!head) {
        return std::nullopt;
    }
    // Copied so that both tests see one value. With a first key pts of 9000, a picture of 8960
    // belongs to the fast start and one of 9000 does not; while the value is 0, every picture
    // does.
    const u32 firstKeyPts = m_firstKeyPts;
    const bool isOfFastStart = firstKeyPts == 0 || seqNewer(firstKeyPts, head->m_pts);
    // Low latency shows the head at once; otherwise it stays in the list until the jitter buffer
    // calls it late.
    if (!VXUserInfo::instance()->isLowLatency() &&
        !getVideoJitterBuffer().isFrameLate(isOfFastStart, head->m_pts, now)) {
        return std::nullopt;
    }

    // The head was only looked at and may have been cleared since, in which case the caller gets
    // an empty result.
    auto picture = m_decodedFrames.take(head->m_decodeIdx);
    if (picture) {
        onFramePlaying(*picture, now);
        if (VXUserInfo::instance()->isDelayStatisticsEnabled()) {
            m_playout.getStatics().getPlayDelay().onFrameRendered(
                makePlayDelayRecord(*picture, now));
        }
    }
    return picture;
}

void VideoStreamHolder::onFramePlaying(AVFrame& frame, u32 now) {
    playStatics().addPlayingFrame();
    // From here on the stamp tells when the picture was taken out for showing, in place of its
    // earlier value.
    frame.m_readyStamp = now;
}

void VideoStreamHolder::onFramePlayed(u32 now) {
    m_renderWatch.onRendered(now);
    playStatics().addPlayedFrame();
}

u32 VideoStreamHolder::estimateDecodeFrameId(u32 aheadMs, u32 at) const {
    const Lock lock(m_lock);
    const u32 lastStamp = m_progress.m_lastDecodeStamp;
    const double intervalMs = m_frameRate.getFrameInterval();
    // 0 means no estimate: nothing decoded yet, a moment before the last decoding, or no known
    // frame interval.
    if (lastStamp == 0 || seqNewer(lastStamp, at) || isDoubleEqual(intervalMs, 0)) {
        return 0;
    }
    // The lookahead counts up to half the gate. With frame 500 decoded 100 ms ago, 40 ms per
    // frame, aheadMs of 400 and a gate of 600, the span is 100 + 300 = 400 ms and the result is
    // frame 510.
    const u32 spanMs =
        at - lastStamp + std::min(aheadMs, m_jitterBuffer->getMaxJitterMinGate() / 2);
    return getLastDecodedFrameId() + saturatingCast<u32>(spanMs / intervalMs);
}

}  // namespace VXMediaTrans
