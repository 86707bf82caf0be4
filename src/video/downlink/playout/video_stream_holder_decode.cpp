// Which pending frame goes to the decoder next.

#include <algorithm>

#include "core/media_manager.h"
#include "core/requests/request_poster.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "stats/report/first_video_statics.h"
#include "stats/video/stream_statics.h"
#include "video/downlink/jitter/video_jitter_buffer.h"
#include "video/downlink/playout/slice_header.h"
#include "video/downlink/playout/video_playout.h"
#include "video/downlink/playout/video_stream_holder.h"

namespace VXMediaTrans {
namespace {

/// How long after the last frame a missing one is still waited for.
constexpr u32 kGapPatienceMs = 150;
/// A frame's type byte describes it and the three before it, in two bits each.
constexpr u32 kDescribedFrames = 4;
constexpr u32 kSkippableMark = 2;
constexpr u32 kMaxCaptureStepMs = 200;
/// The time in which a frame that is not whole or not decodable yet may still play, in ms: the
/// play delay, which the jitter buffer raises after losses, and a second for the resends that may
/// still complete it; never less than 2 s, for a low-latency delay of tens of ms, and never more
/// than 10 s, also while the delay is not known yet.
constexpr u32 kResendAllowanceMs = 1000;
constexpr u32 kMinPlayableMs = 2000;
constexpr u32 kMaxPlayableMs = 10000;

/// Whether nothing depends on the frames between `lastDecodedId` and this one.
bool canSkipTo(const AVFrame& frame, u32 lastDecodedId) {
    const u32 distance = frame.m_idx - lastDecodedId;
    if (distance > kDescribedFrames) {
        return false;
    }
    for (u32 back = 1; back < distance; ++back) {
        if (((frame.m_netFrameType >> (2 * back)) & 3) != kSkippableMark) {
            return false;
        }
    }
    return true;
}

}  // namespace

FrameHolder::Fetch VideoStreamHolder::getFrameToDecode(AVFrame& out, u32 now) {
    const Lock lock(m_lock);
    auto frame = getVideoFrameToDecode(now);
    if (!frame) {
        return Fetch::kNone;
    }

    const u32 firstNormalId = getVideoJitterBuffer().getFirstNormalIFrameId();
    if (firstNormalId != 0 && frame->m_idx == firstNormalId) {
        m_firstKeyPts = frame->m_pts;
        logMessage(kLogInfo,
                   "%s %u %llu get first normal key frame to decode, frameId %u, dts %u, pts %u",
                   m_tag, m_appId, m_uid, frame->m_idx, frame->m_capStamp, frame->m_pts);
    }
    frame->m_decodeStamp = now;
    m_playout.getDecoderHandle().onFrameTaken(*frame);
    updateNoRaslFlag(*frame);
    if (checkDiscard(*frame, now)) {
        return Fetch::kSkipped;
    }
    acceptFrame(*frame, now);
    out = std::move(*frame);
    return Fetch::kFrame;
}

u32 VideoStreamHolder::getPlayableMs() const {
    const std::optional<u32> delayMs = getVideoJitterBuffer().getPlayDelay();
    return delayMs ? std::clamp(*delayMs + kResendAllowanceMs, kMinPlayableMs, kMaxPlayableMs)
                   : kMaxPlayableMs;
}

// A pending frame that has waited past its turn for longer than it could still play waits for a key
// frame or a resend that comes too late: a stream that stays broken would otherwise pile them up.
std::optional<AVFrame> VideoStreamHolder::getVideoFrameToDecode(u32 now) {
    dropStalePending(getPlayableMs(), now);
    const u32 lastId = getLastDecodedFrameId();
    if (lastId == 0) {
        return m_pendingFrames.popFirstKeyFrame();
    }
    const auto first = m_pendingFrames.peekFirst();
    if (!first) {
        return std::nullopt;
    }
    if (first->m_idx <= lastId) {
        clearOutdatePending(lastId);
        return std::nullopt;
    }
    if (first->m_idx == lastId + 1 ||
        first->m_idx == getVideoJitterBuffer().getFirstNormalIFrameId()) {
        return continueAt(first->m_idx);
    }
    return getFrameAfterGap(*first, now);
}

std::optional<AVFrame> VideoStreamHolder::getFrameAfterGap(const AVFrame& first, u32 now) {
    const u32 lastStamp = m_progress.m_lastDecodeStamp;
    if ((lastStamp != 0 && seqNewer(lastStamp, now - kGapPatienceMs)) ||
        seqNewer(first.m_readyStamp, now)) {
        return std::nullopt;
    }

    const u32 lastId = getLastDecodedFrameId();
    if (m_rawFrames.contains(lastId + 1)) {
        logMessage(kLogInfo,
                   "%s %u %llu VideoStreamHolder::getVideoFrameToDecode frameId %u in raw list !!!",
                   m_tag, m_appId, m_uid, lastId + 1);
    }
    if (canSkipTo(first, lastId)) {
        return continueAt(first.m_idx);
    }

    auto frame = m_pendingFrames.popFirstDecodable(m_progress.m_newestKeyId, now);
    if (frame) {
        logMessage(
            kLogInfo,
            "%s %u %llu next frame is ready %u, frameType %s frameLoss %u, lastDecodeFrame %u",
            m_tag, m_appId, m_uid, frame->m_idx,
            host::mediaEngine().getFrameTypeName(frame->m_frameType), frame->m_idx - lastId - 1,
            lastId);
        clearOutdatePending(frame->m_idx - 1);
    }
    return frame;
}

std::optional<AVFrame> VideoStreamHolder::continueAt(u32 frameId) {
    clearOutdatePending(frameId - 1);
    return m_pendingFrames.take(frameId);
}

// When H.265 decoding starts at a key frame, the RASL pictures behind it lack their references.
void VideoStreamHolder::updateNoRaslFlag(const AVFrame& frame) {
    if (frame.m_codecType != kCodecH265 || !host::mediaEngine().isKeyFrame(frame)) {
        return;
    }
    const auto current = static_cast<i32>(frame.m_idx);
    const auto last = static_cast<i32>(m_newestAcceptedId);
    if (m_newestAcceptedId == 0) {
        m_skipRaslFrames = true;
        logMessage(kLogInfo, "%s first access unit set noRaslOutputFlag", m_tag);
    } else if (seqNewer(frame.m_idx, m_newestAcceptedId + 1)) {
        m_skipRaslFrames = true;
        logMessage(kLogInfo, "%s video drop frames, set noRASL flag cur:%d - last:%d", m_tag,
                   current, last);
    } else if (m_skipRaslFrames) {
        m_skipRaslFrames = false;
        logMessage(kLogInfo, "%s clear noRASL flag cur:%d - last:%d", m_tag, current, last);
    }
}

bool VideoStreamHolder::checkDiscard(AVFrame& frame, u32 now) {
    if (host::mediaEngine().isKeyFrame(frame) || host::mediaEngine().isResumeFrame(frame)) {
        return false;
    }
    if (m_skipRaslFrames && isRaslFrame(frame)) {
        logMessage(kLogInfo, "%s skip RASL frames, idx:%d", m_tag, static_cast<i32>(frame.m_idx));
        discardFrame(frame, now);
        return true;
    }
    if (!m_discard.shouldDiscard(frame)) {
        return false;
    }
    if (!getFrameReference(frame)) {
        discardFrame(frame, now);
        return true;
    }

    // A reference frame can only go together with all that rests on it.
    const u32 firstId = frame.m_idx;
    const u32 resumeId = m_keyFrames.nextKeyAfter(firstId);
    if (resumeId == 0) {
        return false;
    }
    discardFrame(frame, now);
    for (AVFrame& dependant : m_pendingFrames.takeRange(firstId, resumeId)) {
        discardFrame(dependant, now);
    }
    logMessage(kLogInfo, "%s %u %llu discard video cnt:%u,range[%u,%u)", m_tag, m_appId, m_uid,
               resumeId - firstId, firstId, resumeId);
    return true;
}

void VideoStreamHolder::discardFrame(AVFrame& frame, u32 now) {
    updateDecodePosition(frame, now);
    if (!frame.m_bFastAccess) {
        ++m_progress.m_counts.m_discarded;
        playStatics().addDecodeQueueDiscard(host::mediaEngine().isMarkedDiscard(frame));
    }
    trackFrameLoss(frame.m_idx, now);
    m_playout.getStatics().onFrameDiscarded(frame.m_idx);
    onFrameReady(frame, Outcome::kDiscarded, now);
    host::mediaEngine().releaseFrame(frame);
}

void VideoStreamHolder::acceptFrame(const AVFrame& frame, u32 now) {
    checkCaptureStamp(frame);
    updateDecodePosition(frame, now);
    onFrameReady(frame, Outcome::kDecoded, now);
    trackFrameLoss(frame.m_idx, now);
    m_renderWatch.onDecodeInput(now);
    advanceTo(m_newestAcceptedId, frame.m_idx);
    if (!frame.m_bFastAccess) {
        ++m_progress.m_counts.m_accepted;
    }
    firstVideoStatics().setFirstPrepareDecodeStamp(now);
    firstVideoStatics().notifyFirstDelays(now);
}

void VideoStreamHolder::updateDecodePosition(const AVFrame& frame, u32 now) {
    setLastDecodedFrameId(frame.m_idx);
    if (m_playout.isP2PStream()) {
        setLastDecodedEndSliceSeq(frame.m_endSliceSeq);
    } else {
        setLastDecodedEndSeq(frame.m_endSeq);
    }
    if (host::mediaEngine().isKeyFrame(frame)) {
        advanceTo(m_progress.m_newestKeyId, frame.m_idx);
    }
    m_progress.m_lastDecodeStamp = now;
}

void VideoStreamHolder::checkCaptureStamp(const AVFrame& frame) {
    const u32 lastId = getLastDecodedFrameId();
    if (frame.m_idx == lastId + 1 && m_lastCaptureStamp != 0 &&
        frame.m_capStamp - m_lastCaptureStamp > kMaxCaptureStepMs) {
        logMessage(kLogInfo,
                   "%s bug in func %s curFrameId:%u lastFrameId:%u curCapStamp:%u lastCapStamp:%u",
                   LogTag::kVideoRecv, "VXMediaTrans::VideoStreamHolder::checkCaptureStamp",
                   frame.m_idx, lastId, frame.m_capStamp, m_lastCaptureStamp);
        playStatics().incCaptureStampError();
    }
    m_lastCaptureStamp = frame.m_capStamp;
}

// Gaps count from the first normal key frame on; the fast start may skip what it likes.
void VideoStreamHolder::trackFrameLoss(u32 frameId, u32 now) {
    const u32 firstNormalId = getVideoJitterBuffer().getFirstNormalIFrameId();
    const u32 previousId = m_progress.m_newestTrackedId;
    if (firstNormalId == 0 || !seqNotOlder(frameId, firstNormalId) || frameId <= previousId) {
        return;
    }
    m_progress.m_newestTrackedId = frameId;
    const u32 lostCount = frameId - previousId - 1;
    if (previousId == 0 || lostCount == 0) {
        return;
    }

    logMessage(kLogInfo, "%s %u %llu loss VideoFrames lossCnt: %u, range [%u %u]",
               LogTag::kVideoLoss, m_appId, m_uid, lostCount, previousId + 1, frameId - 1);
    MediaManager::instance()->getRequestPoster()->post(
        VideoFrameLoss{m_appId, m_streamId, previousId + 1, frameId});
    m_progress.m_counts.m_lost += lostCount;
    playStatics().addLossFrames(lostCount);
    m_playout.forceIncreaseJitterByVideoLoss(now);
}

}  // namespace VXMediaTrans
