// The cycle of A/V sync: releasing and rendering, the external jitter and the cut.

#include "video/downlink/sync/av_sync.h"

#include <algorithm>

#include <vxmediatrans/events/video_frames.h>

#include "audio/downlink/play_context.h"
#include "audio/downlink/playout/audio_decoded_frame_mgr.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "stats/video/stream_statics.h"
#include "video/downlink/jitter/video_jitter_buffer.h"
#include "video/downlink/playout/video_playout.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/link/video_proxy_config.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kExternalJitterPeriodMs = 300;
/// The picture is handed out this long after the sound, which still has the host's buffers to pass.
constexpr u32 kHardDecodeLagMs = 150;
constexpr u32 kOtherDecodeLagMs = 100;
constexpr u32 kLoggedAudioReserveMs = 200;

constexpr u32 kCutCheckPeriodMs = 100;
constexpr i64 kOverfullFromMs = 3000;
constexpr u32 kCutAfterMs = 10000;

// How much a buffer could drop now: what it can spare of its waiting frames plus what is already
// decoded. The sum is taken in 64 bits so that it cannot wrap before it is compared with the
// limit.
i64 getCuttableTime(const JitterBuffer& buffer, u32 now) {
    return i64{buffer.getReducibleNow(now)} + buffer.getDecodedBufferTime();
}

}  // namespace

AVSync::AVSync(VideoPlayout& playout)
    : m_playout(playout),
      m_video(playout.getVideoStreamHolder().getVideoJitterBuffer()),
      m_appId(playout.getAppId()),
      m_uid(playout.getSpeakerUid()) {}

// Zero means "not yet" in each of these stamps. Clearing them makes the external jitter due at
// once, sends `isSyncDue` back to its conditions for a first pass, and restarts the count of how
// long the buffers have been overfull.
void AVSync::reset() {
    m_lastExternalJitterStamp = 0;
    m_lastSyncStamp = 0;
    m_bothReadySince = 0;
    m_overfullSince = 0;
}

void AVSync::sync(u32 now) {
    // The holder returned here lives until the statement ends, so the raw pointer stays good for
    // the whole call.
    sync(m_playout.getTiedAudioHolder().get(), now);
}

void AVSync::sync(FrameHolder* audio, u32 now) {
    if (audio != nullptr) {
        // In low latency the two media run independently: no cut, no exchange and no alignment,
        // just pulling and rendering.
        if (!VXUserInfo::instance()->isLowLatency()) {
            JitterBuffer& buffer = audio->getJitterBuffer();
            // The cut comes first so that the pair read on the next line already shows its effect.
            // All adjustments come before `pullFrames`, so that frames are released after the
            // deltas of this tick are set.
            checkCut(buffer, now);
            exchangeInfo(buffer, getPair(buffer, now));
            updateExternalJitter(buffer, now);
            syncDecodeDeltas(buffer, now);
        }
        audio->pullFrames(now);
    }
    m_playout.getVideoStreamHolder().pullFrames(now);
    renderDueFrame(audio, now);
}

void AVSync::updatePartnerJitterBufferInfo(u32 now) {
    if (const auto audio = m_playout.getTiedAudioHolder()) {
        JitterBuffer& buffer = audio->getJitterBuffer();
        exchangeInfo(buffer, getPair(buffer, now));
    }
}

AVSync::Pair AVSync::getPair(const JitterBuffer& audio, u32 now) const {
    return {audio.getJitterBufferInfo(now), m_video.getJitterBufferInfo(now)};
}

void AVSync::exchangeInfo(JitterBuffer& audio, const Pair& pair) {
    audio.setPartnerInfo(pair.m_video);
    m_video.setPartnerInfo(pair.m_audio);
}

// In high-quality mode the two share one delta from the start.
bool AVSync::isAligned(const JitterBuffer& audio) const {
    // Outside high-quality mode both flags are needed; `firstSync` sets them together.
    return m_video.isFastPlayHighQualityMode() ||
           (audio.isFirstSyncDone() && m_video.isFirstSyncDone());
}

void AVSync::renderDueFrame(const FrameHolder* audio, u32 now) {
    auto picture = m_playout.getVideoStreamHolder().getFrameToRender(now);
    if (!picture) {
        return;
    }
    // The tracer has to see the picture before it is moved into the event below.
    m_playout.getStatics().getPlayTracer().onFramePlayed(
        *picture, m_playout.getVideoStreamHolder().getFirstKeyPts(), now);
    VideoRenderFrameEvent event;
    event.m_groupId = m_playout.getVideoAppManager().getAppIdInfo().getGroupId();
    event.m_streamId = m_playout.getStreamId();
    event.m_frame = std::move(*picture);
    event.m_frame.m_renderStamp = now;
    event.m_frame.m_audioRenderDelta = getAvRenderOffset(audio, now);
    host::deliver(event);
}

// The offset is 0 whenever the picture does not follow the sound: no audio is tied, low latency is
// on, or the first alignment is still to come.
u32 AVSync::getAvRenderOffset(const FrameHolder* audio, u32 now) const {
    const bool followsAudio = audio != nullptr && !VXUserInfo::instance()->isLowLatency() &&
                              isAligned(audio->getJitterBuffer());
    return followsAudio ? getAudioRenderDelta(now) : 0;
}

u32 AVSync::getAudioRenderDelta(u32 now) const {
    return audio_play::decodedFrames().getRenderDelta(m_playout.getStreamId(), now);
}

u32 AVSync::getDecodedAudioTime() const {
    return audio_play::decodedFrames().getPendingToPlayTime(m_playout.getStreamId());
}

void AVSync::updateExternalJitter(const JitterBuffer& audio, u32 now) {
    // Unsigned subtraction stays right when the tick counter wraps: with a last stamp of
    // 4294967196 and `now` at 200 the difference is 300, so the update is due.
    if (now - m_lastExternalJitterStamp < kExternalJitterPeriodMs) {
        return;
    }
    // Stamped before the alignment check, so that attempts on buffers not yet aligned are spaced
    // out as well.
    m_lastExternalJitterStamp = now;
    if (!isAligned(audio)) {
        return;
    }
    if (m_playout.getDecoderHandle().isHardwareDecodingToScreen()) {
        updateHardDecodeJitter(audio, now);
    } else {
        updateOtherDecodeJitter(audio);
    }
}

// We do not time these pictures, so the loop is closed over when they were really shown.
void AVSync::updateHardDecodeJitter(const JitterBuffer& audio, u32 now) {
    const u32 videoRenderDelta = m_playout.getStatics().getPlayTracer().getRecentRenderDelay(now);
    const u32 audioRenderDelta = getAudioRenderDelta(now);
    // 0 means that there is no measurement. Going on would take the other side's whole delta for
    // an error and shift the video by it.
    if (videoRenderDelta == 0 || audioRenderDelta == 0) {
        return;
    }
    // The result is a correction added to the external jitter, not a new value for it. With audio
    // at 900 and video at 1000 it is 900 - 1000 + 150 = 50, so video is delayed further; with
    // audio at 800 it is -50. It reaches 0 when the picture runs 150 ms behind the sound. The
    // unsigned sum may wrap, and the cast restores the sign.
    const auto change = static_cast<i32>(audioRenderDelta - videoRenderDelta + kHardDecodeLagMs);
    m_video.addExternalJitterDelta(change);
    if (m_externalJitterLog.pass()) {
        logMessage(kLogInfo,
                   "%s %u %llu update android hard decode external jitter, audioRenderDelta %u "
                   "audioDecoded %u audioBeforeHand %u videoRenderDelta %u videoBeforeHand %u "
                   "change %d external %d",
                   LogTag::kAvSync, m_appId, m_uid, audioRenderDelta, getDecodedAudioTime(),
                   audio.getBeforeHand(), videoRenderDelta, m_video.getBeforeHand(), change,
                   m_video.getExternalJitter());
    }
}

void AVSync::updateOtherDecodeJitter(const JitterBuffer& audio) {
    const u32 videoDecodeDelay = m_playout.getStatics().getPlayTracer().getSmoothedDecodeWait();
    if (videoDecodeDelay == 0) {
        return;
    }
    const u32 audioDecoded = getDecodedAudioTime();
    // Unlike the hardware path this sets a whole target, so repeated calls do not add up. With 200
    // ms of decoded audio, 100 ms before hand for video, 50 ms for audio and a decode delay of 80
    // ms, the target is 200 + 100 - 50 - 80 + 100 = 270. It may be negative.
    m_video.setExternalJitterTarget(static_cast<i32>(audioDecoded + m_video.getBeforeHand() -
                                                     audio.getBeforeHand() - videoDecodeDelay +
                                                     kOtherDecodeLagMs));
    // Only the logging is thinned out; the target above has been set by now.
    if (!m_externalJitterLog.pass()) {
        return;
    }
    logMessage(kLogInfo,
               "%s,audioRemain :%u change to  audioDecodedBuf:%u in calcing externalJitter",
               LogTag::kAvSync, audioDecoded - std::min(audioDecoded, kLoggedAudioReserveMs),
               audioDecoded);
    logMessage(kLogInfo,
               "%s %u %llu update other decode external jitter, audioDecoded %u audioBeforeHand %u "
               "videoDecodeDelay %u videoBeforeHand %u external %d",
               LogTag::kAvSync, m_appId, m_uid, audioDecoded, audio.getBeforeHand(),
               videoDecodeDelay, m_video.getBeforeHand(), m_video.getExternalJitter());
}

// High-quality mode plays the whole backlog and so may run seconds late. When both buffers have
// long held far more than they need, both jump ahead to a key frame.
void AVSync::checkCut(JitterBuffer& audio, u32 now) {
    // 0 marks the first call, which only starts the check period.
    if (m_lastCutCheckStamp == 0) {
        m_lastCutCheckStamp = now;
    }
    if (now - m_lastCutCheckStamp < kCutCheckPeriodMs) {
        return;
    }
    m_lastCutCheckStamp = now;
    const auto& config = m_playout.getVideoAppManager().getVideoConfig().getProxyConfig();
    // A cut needs the switch in the configuration, high-quality mode and at least one sync pass
    // since the last reset.
    if (!config.bAvSyncDecodeDelayCheck() || !m_video.isFastPlayHighQualityMode() ||
        m_lastSyncStamp == 0) {
        return;
    }

    // The smaller of the two amounts is used, so that neither buffer is asked to drop more than it
    // has to spare.
    const i64 cuttableMs = std::min(getCuttableTime(audio, now), getCuttableTime(m_video, now));
    // One check below the limit restarts the wait, so the surplus must show in every check for ten
    // seconds before anything is cut.
    if (cuttableMs < kOverfullFromMs) {
        m_overfullSince = 0;
    } else if (m_overfullSince == 0) {
        m_overfullSince = now;
    } else if (now - m_overfullSince >= kCutAfterMs &&
               m_video.cutToKeyFrame(static_cast<u32>(cuttableMs))) {
        audio.cutDown(static_cast<u32>(cuttableMs), now);
        m_overfullSince = 0;
    }
}

}  // namespace VXMediaTrans
