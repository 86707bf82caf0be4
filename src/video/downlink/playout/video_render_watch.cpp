/*
 * Finds out where a stream is stuck by comparing the last picture decoded and the last one shown
 * with the last frame put into the decoder, all three counted from the moment given to start.
 */
#include "video/downlink/playout/video_render_watch.h"

#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxLagMs = 5000;
/// The render status with which the host says that it is not drawing on purpose.
constexpr u32 kRenderPaused = 2;

}  // namespace

void VideoRenderWatch::start(u32 now) {
    m_decodeInput.m_lastStamp = now;
    m_decoded.m_lastStamp = now;
    m_rendered.m_lastStamp = now;
    logMessage(kLogInfo, "%s video render check bSyncCntOnly now %d", LogTag::kVideoDecode,
               static_cast<i32>(now));
}

std::optional<VideoRenderWatch::Failure> VideoRenderWatch::check(bool hostPlaysPictures,
                                                                 u32 renderStatus, u32 now) {
    // Moving the stamp along keeps a pause from counting as lag once drawing resumes.
    if (!hostPlaysPictures && renderStatus == kRenderPaused) {
        m_rendered.m_lastStamp = now;
        return std::nullopt;
    }
    const bool nothingDecoded = lagsBehindInput(m_decoded);
    // A decoding failure outranks a rendering one, as without new pictures there is nothing new to
    // show.
    if (!nothingDecoded && (hostPlaysPictures || !lagsBehindInput(m_rendered))) {
        return std::nullopt;
    }

    const Failure failure = nothingDecoded ? Failure::kNothingDecoded : Failure::kNothingRendered;
    const auto asInt = [](u32 value) { return static_cast<i32>(value); };
    logMessage(kLogInfo,
               "%s %s video render check(%d ,err status:%d): cnt[R(%d),D(%d),DD(%d)] "
               "time[n(%d),r(%d),dd(%d),d(%d)] RenderStatus:%d",
               LogTag::kVideoDecode, "VXMediaTrans::VideoStreamHolder::onCheckP2PVideoNoDraw", 1,
               static_cast<i32>(failure), asInt(m_rendered.m_count), asInt(m_decodeInput.m_count),
               asInt(m_decoded.m_count), asInt(now), asInt(m_rendered.m_lastStamp),
               asInt(m_decoded.m_lastStamp), asInt(m_decodeInput.m_lastStamp), asInt(renderStatus));
    return failure;
}

bool VideoRenderWatch::lagsBehindInput(const Stage& stage) const {
    // Measured against the last input, not the clock, so a stream without new frames does not
    // fail. With input at 20000, a stage at 14999 lags and one at 15000 does not.
    return seqNewer(m_decodeInput.m_lastStamp, stage.m_lastStamp + kMaxLagMs);
}

}  // namespace VXMediaTrans
