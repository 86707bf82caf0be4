/*
 * Finds the likeliest reason for a period with bad frames and delivers it to the host as an
 * FlvFrameEvent. AnalyzeDiscontinuityAndReport first asks blameCdn, which has answers for P2P
 * streams alone, and then blameStage, which follows a frame from capture through receiving and
 * decoding to rendering and stops at the first stage at fault. HostStage keeps the state of the
 * host's decoder and renderer between reports, so that a pause is not taken for slowness. Periods
 * must come in order of time, because the rates use the time since the previous call.
 */
#include "stats/video/stream/discontinuity_analyzer.h"

#include <utility>

#include <vxmediatrans/events/cdn.h>
#include <vxmediatrans/requests/stream.h>

#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/numeric.h"
#include "foundation/sequence.h"
#include "video/downlink/playout/video_playout.h"
#include "video/downlink/playout/video_stream_holder.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kRunning = 1;
constexpr u32 kPaused = 2;
constexpr u32 kMaxCdnRttMs = 500;
constexpr u32 kLateFrameReach = 200;  ///< Divided by the frame rate, it gives a number of frames.
constexpr u32 kRecvRateSlack = 5;
constexpr u32 kDecodeRateSlack = 2;
constexpr u32 kBacklogFrames = 30;

// The comparison comes first because the unsigned difference would wrap when more frames went out
// than came in. With 100 in, 70 out is a backlog and 71 is not.
bool hasBacklog(const Metrics& primary, u32 inKey, u32 outKey) {
    const u32 in = valueOr(primary, inKey);
    const u32 out = valueOr(primary, outKey);
    return in > out && in - out >= kBacklogFrames;
}

}  // namespace

void DiscontinuityAnalyzer::HostStage::set(u32 status) {
    // Added with or, so the return from a pause stays noted through later status changes until
    // takeExcuse uses it up.
    m_backToNormal |= m_status == kPaused && status == kRunning;
    m_status = status;
}

bool DiscontinuityAnalyzer::HostStage::takeExcuse() {
    // A pause excuses every check made during it; the return to running excuses one, as the
    // exchange clears the mark.
    return m_status == kPaused || (m_status == kRunning && std::exchange(m_backToNormal, false));
}

void DiscontinuityAnalyzer::AnalyzeDiscontinuityAndReport(const Period& period) {
    // Stored before the early return, so that a period without bad frames still moves the start of
    // the next one.
    const std::optional<u32> previousTime = std::exchange(m_lastReportTime, period.now);
    if (valueOr(period.primary, ViewerPrimary::kBadFrames) == 0) {
        return;
    }
    std::optional<Reason> reason = blameCdn(period);
    if (!reason) {
        reason = blameStage(
            period, previousTime ? std::optional(period.now - *previousTime) : std::nullopt);
    }

    FlvFrameEvent event;
    event.m_uid = m_playout.getSpeakerUid();
    event.m_notifyValue = period.notifyValue;
    event.m_notifyKind = period.notifyKind;
    event.m_version = VXUserInfo::kTransVersion;
    event.m_states[FlvFrameEvent::kReasonKey] = *reason;
    event.m_streamId = m_playout.getStreamId();
    host::deliver(event);
}

std::optional<DiscontinuityAnalyzer::Reason> DiscontinuityAnalyzer::blameCdn(
    const Period& period) const {
    if (m_playout.getParams().m_subscribeType != StreamKind::kP2P) {
        return std::nullopt;
    }
    if (period.cdnRttMs > kMaxCdnRttMs) {
        logMessage(kLogInfo, "%s AnalyzeDiscontinuityAndReport NETWORK_JITTER rtt:%u",
                   LogTag::kVideoStatics, period.cdnRttMs);
        return kNetworkJitter;
    }
    // The order is the priority: the first flag that is not 0 decides.
    static constexpr std::pair<u32, Reason> kFlagReasons[] = {
        {ViewerPrimary::kNetFrameErrors, kFrameErrors},
        {ViewerPrimary::kSliceRequests, kSliceErrors},
        {ViewerPrimary::kSliceTimeouts, kSliceTimeouts},
    };
    for (const auto& [key, reason] : kFlagReasons) {
        if (valueOr(period.primary, key) != 0) {
            logMessage(kLogInfo, "%s AnalyzeDiscontinuityAndReport reason:%u",
                       LogTag::kVideoStatics, reason);
            return reason;
        }
    }
    return std::nullopt;
}

// The rate tests need the period's length, which the first report lacks.
DiscontinuityAnalyzer::Reason DiscontinuityAnalyzer::blameStage(const Period& period,
                                                                std::optional<u32> lengthMs) {
    const Metrics& primary = period.primary;
    if (valueOr(primary, ViewerPrimary::kCaptureStampErrors) != 0) {
        logMessage(kLogInfo, "%s AnalyzeDiscontinuityAndReport VX_E_VDR_CAP_TIMESTAMP_HOP",
                   LogTag::kVideoStatics);
        return kCaptureStampJump;
    }
    if (isRecvFrameTooLate(period)) {
        logMessage(kLogInfo, "%s AnalyzeDiscontinuityAndReport RECV_FRAME_TOO_LATE",
                   LogTag::kVideoStatics);
        return kFrameLate;
    }
    if (!lengthMs) {
        return logged(kUnknown, "UN_KNOW");
    }
    if (!isRecvFrameEnough(primary, *lengthMs)) {
        return logged(kTooFewFrames, "RECV_PACKET_LESS");
    }
    if (m_playout.getDecoderHandle().isSoftwareDecoding() && !isDecodeEnough(primary, *lengthMs)) {
        return logged(kSoftDecodeSlow, "SOFT_DECODE_INSUFFICIENT");
    }
    if (!isHardDecodeEnough(primary, *lengthMs)) {
        return logged(kHardDecodeSlow, "HARD_DECODE_INSUFFICIENT");
    }
    return isRenderEnough(primary) ? logged(kUnknown, "UN_KNOW")
                                   : logged(kRenderSlow, "RENDER_INSUFFICIENT");
}

bool DiscontinuityAnalyzer::isRecvFrameTooLate(const Period& period) const {
    const u32 rate = frameRate();
    for (const u32 bad : period.badFrameIds) {
        for (const u32 late : period.lateFrameIds) {
            if (bad == late) {
                logMessage(kLogInfo, "%s AnalyzeDiscontinuityAndReport frameId:%u",
                           LogTag::kVideoStatics, bad);
                return true;
            }
            // A late frame also explains a bad one shortly before it. At 20 frames a second the
            // reach is 200 / 20 = 10, so late frame 109 explains bad frame 100 and 110 does not.
            // The test for 0 keeps the division valid.
            if (rate != 0 && seqNewer(late, bad) && late - bad < kLateFrameReach / rate) {
                logMessage(kLogInfo,
                           "%s AnalyzeDiscontinuityAndReport badQualityFrameId:%u,"
                           "recvLateFrameId:%u",
                           LogTag::kVideoStatics, bad, late);
                return true;
            }
        }
    }
    return false;
}

bool DiscontinuityAnalyzer::isRecvFrameEnough(const Metrics& primary, u32 lengthMs) const {
    const u32 rate = mulDiv(valueOr(primary, ViewerPrimary::kReceivedFrames), 1000, lengthMs);
    // At 25 frames a second 21 is enough and 20 is not. A rate of 0 passes, which leaves the
    // reason to the later checks.
    return rate == 0 || rate > frameRate() - kRecvRateSlack;
}

bool DiscontinuityAnalyzer::isDecodeEnough(const Metrics& primary, u32 lengthMs) const {
    // A low rate counts against the decoder only if frames pile up in front of it.
    if (lengthMs == 0 ||
        !hasBacklog(primary, ViewerPrimary::kToDecodeFrames, ViewerPrimary::kDecodedFrames)) {
        return true;
    }
    const u32 rate = mulDiv(valueOr(primary, ViewerPrimary::kDecodedFrames), 1000, lengthMs);
    // At 25 frames a second 24 passes and 23 does not.
    return rate + kDecodeRateSlack > frameRate();
}

bool DiscontinuityAnalyzer::isHardDecodeEnough(const Metrics& primary, u32 lengthMs) {
    IHostVideoDecoder& decoder = m_playout.getDecoderHandle();
    if (decoder.isHardwareDecodingToScreen()) {
        // The excuse is asked for first, so it is spent even if the rate would have been enough.
        return m_decoder.takeExcuse() || isDecodeEnough(primary, lengthMs);
    }
    return !decoder.isHardwareDecodingToMemory() || isDecodeEnough(primary, lengthMs);
}

bool DiscontinuityAnalyzer::isRenderEnough(const Metrics& primary) {
    // Decoding to the screen answers before takeExcuse runs, so the renderer's excuse stays
    // unspent.
    return m_playout.getDecoderHandle().isHardwareDecodingToScreen() || m_renderer.takeExcuse() ||
           !hasBacklog(primary, ViewerPrimary::kToRenderFrames, ViewerPrimary::kRenderedFrames);
}

DiscontinuityAnalyzer::Reason DiscontinuityAnalyzer::logged(Reason reason, const char* name) const {
    logMessage(kLogInfo, "%s StreamID:%llu AnalyzeDiscontinuityAndReport %s", LogTag::kVideoStatics,
               m_playout.getStreamId(), name);
    return reason;
}

u32 DiscontinuityAnalyzer::frameRate() const {
    return saturatingCast<u32>(m_playout.getVideoStreamHolder().getFrameRate());
}

}  // namespace VXMediaTrans
