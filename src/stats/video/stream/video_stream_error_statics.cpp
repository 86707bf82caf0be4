/*
 * Compares measured values with fixed limits and keeps one bit for each kind of trouble in the
 * atomic m_flags. The first value over a limit sets the bit through raise() and is logged; later
 * ones stay silent until clearErrors(). reportErrors() sums up the bits in one line and does not
 * clear them, so the owner has to end the period itself, after reporting.
 */
#include "stats/video/stream/video_stream_error_statics.h"

#include <string>
#include <utility>

#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

// In hundredths of a percent, so this is 20 percent.
constexpr u32 kBigRate = 2000;
constexpr u32 kLongStallMs = 2000;
constexpr i32 kMaxAvOffsetMs = 500;
constexpr u32 kManyResends = 1500;
constexpr u32 kLateMs = 200;

}  // namespace

void VideoStreamErrorStatics::check(Flag flag, const char* text, u32 value, u32 limit) {
    // The value is tested first, so a harmless one never sets the flag. The limit itself already
    // counts: a rate of 1999 is passed over, 2000 is logged.
    if (value >= limit && raise(flag)) {
        logMessage(kLogInfo, "%s %u streamId %llu %s %u", LogTag::kVideoError, m_appId, m_streamId,
                   text, value);
    }
}

void VideoStreamErrorStatics::checkNoVideo(u32 reason) {
    // With a limit of 1, any reason other than 0 raises the flag.
    check(kNoVideo, "noVideo", reason, 1);
}

void VideoStreamErrorStatics::checkFrameLossRate(u32 rate) {
    check(kFrameLossRateBig, "frameLossRate big", rate, kBigRate);
}

void VideoStreamErrorStatics::checkFrameDiscardRate(u32 rate) {
    check(kFrameDiscardRateBig, "frameDiscardRate big", rate, kBigRate);
}

void VideoStreamErrorStatics::checkRenderDiscardRate(u32 rate) {
    check(kRenderDiscardRateBig, "renderDiscardRate big", rate, kBigRate);
}

void VideoStreamErrorStatics::checkNoRenderLong(u32 stallMs) {
    check(kNoRenderLong, "noRender long", stallMs, kLongStallMs);
}

void VideoStreamErrorStatics::checkBadQuality(u32 badFrames) {
    check(kBadQualityBig, "badQuality big", badFrames, 1);
}

void VideoStreamErrorStatics::checkResendCount(u32 resends) {
    check(kResendCountBig, "resendCnt big", resends, kManyResends);
}

void VideoStreamErrorStatics::checkAvSync(i32 offsetMs) {
    // The offset has a sign, which the unsigned check() cannot take, so both directions are tested
    // here. Exactly 500 either way still passes; -501 is logged.
    if ((offsetMs < -kMaxAvOffsetMs || offsetMs > kMaxAvOffsetMs) && raise(kAvNotSync)) {
        logMessage(kLogInfo, "%s %u streamId %llu avNotSync %d", LogTag::kVideoError, m_appId,
                   m_streamId, offsetMs);
    }
}

void VideoStreamErrorStatics::checkFrameToPendingLate(u32 frameId, u32 recvStamp, u32 pendingStamp,
                                                      u32 playStamp) {
    // Measures how far the frame reached the pending list behind its play time: due at 10000 and
    // pending at 10250 is 250 ms late, which is over the limit.
    const u32 lateMs = stampSpan(playStamp, pendingStamp);
    if (lateMs >= kLateMs && raise(kFrameToPendingLate)) {
        logMessage(kLogInfo,
                   "%s %u streamId %llu frameToPendingListLate frameId %u recvStamp %u "
                   "pendingStamp %u playStamp %u recvPendingDelta %u delta %u",
                   LogTag::kVideoError, m_appId, m_streamId, frameId, recvStamp, pendingStamp,
                   playStamp, pendingStamp - recvStamp, lateMs);
    }
}

void VideoStreamErrorStatics::reportErrors() const {
    static constexpr std::pair<Flag, const char*> kNames[] = {
        {kNoVideo, "noVideo"},
        {kFrameLossRateBig, "frameLossRateBig"},
        {kFrameDiscardRateBig, "frameDiscardRateBig"},
        {kRenderDiscardRateBig, "RenderDiscardRateBig"},
        {kNoRenderLong, "noRenderLong"},
        {kBadQualityBig, "badQualityBig"},
        {kResendCountBig, "resendCntBig"},
        {kAvNotSync, "avNotSync"},
        {kFrameToPendingLate, "frameToPendingListLate"},
    };
    // One copy is used for both the names and the number, so they agree even if another thread
    // raises a flag meanwhile.
    const u32 flags = m_flags;
    std::string names;
    for (const auto& [flag, name] : kNames) {
        if ((flags & flag) != 0) {
            names.append(name).append(", ");
        }
    }
    if (!names.empty()) {
        // The upper half of the stream id is printed as the speaker.
        logMessage(kLogInfo, "%s %u speaker %u streamId %llu error type %u, info(%s)",
                   LogTag::kVideoError, m_appId, static_cast<u32>(m_streamId >> 32), m_streamId,
                   flags, names.c_str());
    }
}

}  // namespace VXMediaTrans
