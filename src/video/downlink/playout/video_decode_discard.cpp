/*
 * Decides frame by frame what to throw away, from the backlog in the holder and a smoothed decode
 * time. shouldDiscard() asks first whether too much is pending and then whether the decode load
 * exceeds real time; a yes from either discards the frame and may send an event to the host. A B
 * frame that survives the first random draw can still lose the second. addDecodeTime() feeds the
 * smoothed time, from which the jitter floor and the decode thread's idle time are also derived.
 */
#include "video/downlink/playout/video_decode_discard.h"

#include <algorithm>
#include <limits>

#include <vxmediatrans/events/video_frames.h>

#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/numeric.h"
#include "foundation/random.h"
#include "foundation/sequence.h"
#include "video/downlink/jitter/jitter_buffer.h"
#include "video/downlink/playout/video_stream_holder.h"

namespace VXMediaTrans {
namespace {

constexpr double kMsPerSecond = 1000;

/// Lengths of the pending list from which more and more is discarded.
struct BacklogLimits {
    u32 m_onlyBFramesMs;  ///< Up to here a slow decoder costs B frames alone, if it has seen none.
    u32 m_someBFramesMs;
    u32 m_allBFramesMs;
    u32 m_allFramesMs;
};

constexpr BacklogLimits kNormalLimits{200, 400, 800, 1200};
constexpr BacklogLimits kLowLatencyLimits{100, 250, 500, 750};
constexpr u32 kLowLatencyBacklogFrames = 3;

constexpr u32 kReportPeriodMs = 2000;
constexpr double kHighFrameRate = 50;
constexpr u32 kInertia = 32;
constexpr u32 kHighRateInertia = 64;
constexpr u32 kLogEveryNthInertia = 20;
constexpr double kJitterFloorFrames = 3;
constexpr double kMaxJitterFloorMs = 200;
constexpr double kCycleOverheadMs = 3;

/// True with the probability part / whole.
bool drawChance(double part, double whole) {
    // Written without a division, so a whole of 0 is allowed and gives true for any part from 0
    // up.
    return part * kRandomMax >= randomNumber() * whole;
}

}  // namespace

// Until something is measured, half a frame interval stands in for the decode time: 20 ms at 25
// frames per second. m_frameRate must stay declared before m_decodeUseMs, whose initial value
// reads it.
VideoDecodeDiscard::VideoDecodeDiscard(const VideoStreamHolder& holder, u32 bitRate, u32 frameRate)
    : m_holder(holder),
      m_bitRate(bitRate),
      m_frameRate(isPlausibleFrameRate(frameRate) ? frameRate : 0),
      m_decodeUseMs(m_frameRate != 0 ? kMsPerSecond / m_frameRate / 2 : 0) {}

void VideoDecodeDiscard::reset() {
    m_lastReportStamp = 0;
    setDecodedInfo(0, 0);
}

bool VideoDecodeDiscard::shouldDiscard(const AVFrame& frame) {
    if (!isPendingTooLong(frame) && !isDecodeTooSlow(frame)) {
        return false;
    }
    reportDiscard();
    return true;
}

bool VideoDecodeDiscard::isLowLatencyBacklog() const {
    return VXUserInfo::instance()->isLowLatency() &&
           m_holder.getPendingFrameCount() >= kLowLatencyBacklogFrames;
}

bool VideoDecodeDiscard::isPendingTooLong(const AVFrame& frame) const {
    // In low latency mode with fewer than three frames pending the normal limits apply, but the
    // allowance still comes on top. With a target jitter of 200 and three frames the first limit
    // is 100 + 250 = 350 ms.
    const BacklogLimits& limits = isLowLatencyBacklog() ? kLowLatencyLimits : kNormalLimits;
    const u32 allowanceMs = VXUserInfo::instance()->isLowLatency()
                                ? m_holder.getJitterBuffer().getTargetJitter() / 2
                                : 0;
    const u32 pendingMs = m_holder.getPendingDuration();
    if (pendingMs <= allowanceMs + limits.m_someBFramesMs) {
        return false;
    }
    const bool isBFrame = host::mediaEngine().isBFrame(frame);
    if (pendingMs <= allowanceMs + limits.m_allBFramesMs) {
        // With the normal limits and no allowance the chance climbs from 0 at 400 ms to 1 at 800
        // ms, so 600 ms pending costs about half of the B frames.
        return isBFrame && drawChance(pendingMs - limits.m_someBFramesMs, limits.m_someBFramesMs);
    }
    if (isBFrame) {
        return true;
    }

    if (pendingMs > allowanceMs + limits.m_allFramesMs) {
        logMessage(kLogInfo,
                   "%s %llu %u need to discard P frame for frames pending too long pendingLen %u "
                   "pendingFrameSize %u autoAdjust:%u",
                   LogTag::kVideoDecode, m_holder.getUid(), m_holder.getAppId(), pendingMs,
                   m_holder.getPendingFrameCount(), allowanceMs);
        return true;
    }
    const double frameRate = m_holder.getFrameRate();
    if (getDecodeUse() * frameRate <= kMsPerSecond) {
        return false;  // The decoder will catch up.
    }
    logMessage(kLogInfo,
               "%s %llu %u need to discard P frame for frames pending too long pendingLen %u "
               "pendingFrameSize %u decodeUse %.3lf realFrameRate %.3lf autoAdjust:%u",
               LogTag::kVideoDecode, m_holder.getUid(), m_holder.getAppId(), pendingMs,
               m_holder.getPendingFrameCount(), getDecodeUse(), frameRate, allowanceMs);
    return true;
}

bool VideoDecodeDiscard::isDecodeTooSlow(const AVFrame& frame) const {
    const double decodeMs = getDecodeUse();
    const double frameRate = m_holder.getFrameRate();
    // The decode work that a second of video brings beyond the second available. 25 ms at 50
    // frames per second make 1250, so 250 too much; 25 B frames per second are worth 625, and each
    // then goes with a chance of 250 / 625 = 40 %.
    const double overloadMs = decodeMs * frameRate - kMsPerSecond;
    if (overloadMs <= 0) {
        return false;
    }

    const double bFrameRate = m_holder.getFrameRateCalc().getBFrameRate();
    const double bFrameLoadMs = decodeMs * bFrameRate;
    const bool isBFrame = host::mediaEngine().isBFrame(frame);
    const bool low = isLowLatencyBacklog();
    const u32 pendingMs = m_holder.getPendingDuration();
    const bool isBacklogShort =
        pendingMs <= (low ? kLowLatencyLimits : kNormalLimits).m_onlyBFramesMs;
    // A stream without measured B frames keeps its other frames while the backlog is short. Past
    // that, or when all B frames together are worth less than the overload, P frames go as well.
    if (overloadMs <= bFrameLoadMs || (isDoubleEqual(bFrameRate, 0) && isBacklogShort)) {
        return isBFrame && drawChance(overloadMs, bFrameLoadMs);
    }

    if (!isBFrame) {
        logMessage(kLogInfo,
                   "%s %llu %u need to discard P frame for discard all B frames is not enough "
                   "delay %.3lf, realBFrameRate %.3lf realFrameRate %.3lf  id %u PendingLen %u, "
                   "Low %d",
                   LogTag::kVideoDecode, m_holder.getUid(), m_holder.getAppId(), decodeMs,
                   bFrameRate, frameRate, frame.m_idx, pendingMs, low);
    }
    return true;
}

void VideoDecodeDiscard::reportDiscard() {
    const u32 now = host::tickCount();
    // The first discard only starts the period, so an event takes another discard at least 2000 ms
    // later.
    if (m_lastReportStamp == 0) {
        m_lastReportStamp = now;
    }
    if (now - m_lastReportStamp < kReportPeriodMs) {
        return;
    }
    m_lastReportStamp = now;

    DecodeDiscardEvent event;
    event.m_bitRate = m_bitRate;
    event.m_frameRate = m_frameRate;
    event.m_decodableFrameRate = saturatingCast<u32>(kMsPerSecond / std::max(getDecodeUse(), 1.0));
    event.m_decodeOut1 = m_decodeOut1;
    event.m_decodeOut2 = m_decodeOut2;
    event.m_streamId = m_holder.getStreamId();
    host::deliver(event);
}

void VideoDecodeDiscard::addDecodeTime(u32 ms) {
    const double frameRate = m_holder.getFrameRate();
    const u32 inertia = frameRate > kHighFrameRate ? kHighRateInertia : kInertia;
    const double before = m_decodeUseMs;
    // An unknown time takes the sample whole. Otherwise a sample weighs 1/32, or 1/64 above 50
    // frames per second: 42 ms on an average of 10 gives (42 + 310) / 32 = 11. Load and store are
    // separate steps, so only one thread may add times.
    m_decodeUseMs = isDoubleEqual(before, 0) ? ms : (ms + (inertia - 1) * before) / inertia;

    if (++m_decodesSinceLog % (kLogEveryNthInertia * inertia) == 0) {
        logMessage(kLogInfo,
                   "VideoDecodeDiscard::addDecodeTime add %u decodeUse %.3lf real fps %.3lf "
                   "PCnt %d decCnt:%u",
                   ms, getDecodeUse(), frameRate, static_cast<i32>(m_holder.getPendingFrameCount()),
                   m_decodesSinceLog);
        m_decodesSinceLog = 0;
    }
}

void VideoDecodeDiscard::setDecodedInfo(u32 decodeOut1, u32 decodeOut2) {
    m_decodeOut1 = decodeOut1;
    m_decodeOut2 = decodeOut2;
}

double VideoDecodeDiscard::getHighestFrameRate() const {
    return std::max<double>(m_holder.getFrameRate(), m_frameRate);
}

u32 VideoDecodeDiscard::getJitterFloor() const {
    const double frameRate = getHighestFrameRate();
    const double intervalMs = isDoubleEqual(frameRate, 0) ? 0 : kMsPerSecond / frameRate;
    // Three frame intervals or three decode times, whichever is longer: 120 ms at 25 frames per
    // second with 20 ms decoding. At 10 frames per second the 300 ms are cut to 200.
    const double floorMs = kJitterFloorFrames * std::max(getDecodeUse(), intervalMs);
    return saturatingCast<u32>(std::min(floorMs, kMaxJitterFloorMs));
}

u32 VideoDecodeDiscard::getIdleTime() const {
    const double frameRate = getHighestFrameRate();
    if (isDoubleEqual(frameRate, 0)) {
        return std::numeric_limits<u32>::max();
    }
    // 25 frames per second and 20 ms decoding leave 40 - 20 - 3 = 17 ms. A slow decoder makes this
    // negative, which a plain cast from double to u32 could not take.
    return saturatingCast<u32>(kMsPerSecond / frameRate - getDecodeUse() - kCycleOverheadMs);
}

}  // namespace VXMediaTrans
