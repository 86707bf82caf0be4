/*
 * Turns the stamps carried by a frame into delays and stalls for the stream's play statistics, the
 * app-wide statistics and the report manager. A frame passes through onFrameToPlay,
 * onFrameDecoded, onFramePlayed and, as a PlayDelayRecord, onVideoFrameDraw. What must be
 * remembered between frames sits in m_state, which these calls share under m_lock. Playing also
 * announces the first picture and judges the scene, and a bad scene feeds back into the playout's
 * jitter. After reset() the one-time reports can go out again.
 */
#include "stats/video/stream/video_play_tracer.h"

#include <vxmediatrans/av_frame.h>
#include <vxmediatrans/events/watch.h>
#include <vxmediatrans/requests/video_play.h>

#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/numeric.h"
#include "foundation/sequence.h"
#include "stats/report/report_callback_manager.h"
#include "stats/video/stream_statics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/playout/video_playout.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

/// A frame that comes this much after its time is noticed.
constexpr u32 kNoticeableGapMs = 200;
constexpr u32 kMaxDecodeWaitMs = 60000;
constexpr u32 kRenderDelayLifeMs = 300;
constexpr u32 kIFrameType = 0;

/// A recent stamp of the 32-bit clock on the 64-bit one.
u64 widenStamp(u32 stamp) {
    // Takes the age of the stamp off the 64-bit clock. With a stamp of 5000, a 32-bit clock at
    // 5300 and the 64-bit clock at 4294972596, the age is 300 and the result 4294972296.
    return host::tickCount64() - stampSpan(stamp, host::tickCount());
}

ReportCallbackManager& reports() {
    return *MediaManager::instance()->getReportCallbackManager();
}

}  // namespace

VideoStatics& VideoPlayTracer::hub() const {
    return m_playout.getVideoAppManager().getVideoStatics();
}

void VideoPlayTracer::onFrameToPlay(const AVFrame& frame) {
    const u32 now = host::lastTickCount();
    std::unique_lock lock(m_lock);
    // The old arrival is read and the new one stored in one step under the lock, so that two
    // arrivals cannot both measure from the same predecessor.
    const u32 previous = std::exchange(m_state.lastArrival, now);
    lock.unlock();

    VideoPlayStatics& play = m_statics.getPlayStatics();
    if (stampSpan(previous, now) > kNoticeableGapMs) {
        play.addGapFrameId(frame.m_idx);
    }
    const bool isKeyFrame = host::mediaEngine().isKeyFrame(frame);
    play.setFrameSeen(isKeyFrame);
    if (isKeyFrame) {
        hub().getFirstVideoStatics().setFirstKeyFrameStamp(frame.m_recvStamp);
        play.onFirstFramePlayed(frame.m_recvStamp, widenStamp(frame.m_recvStamp));
        if (frame.m_bFastAccess) {
            play.setFirstFrameStampIfSubscribed(frame.m_recvStamp);
        }
    }
    play.updateMaxPlayGap(stampSpan(frame.m_capStamp, frame.m_pts));
}

void VideoPlayTracer::onFrameDecoded(const AVFrame& frame) {
    const u32 wait = stampSpan(frame.m_pendingStamp, frame.m_decodedStamp);
    std::unique_lock lock(m_lock);
    // A wait of 0 or above a minute stays out of the average; 0 also marks that there is no
    // average yet. The first good wait is taken as it is, later ones weigh a quarter: with 40 so
    // far and a new wait of 80, (80 + 120) / 4 gives 50.
    if (wait != 0 && wait <= kMaxDecodeWaitMs) {
        u32& smoothed = m_state.smoothedDecodeWait;
        smoothed = smoothed == 0 ? wait : (wait + 3 * smoothed) / 4;
    }
    // The type is tested first, so a frame of another type does not use up the single report; the
    // exchange runs for I-frames alone.
    const bool isFirst =
        frame.m_frameType == kIFrameType && !std::exchange(m_state.firstDecodeReported, true);
    lock.unlock();

    const u64 streamId = m_playout.getStreamId();
    reports().addReportData(streamId, ReportKey::kVideoDecodeDelay,
                            stampSpan(frame.m_decodeStamp, frame.m_decodedStamp));
    if (isFirst) {
        reports().addReportData(streamId, ReportKey::kIFrameDecodedStamp, host::tickCount64());
    }
}

void VideoPlayTracer::onFramePlayed(const AVFrame& frame, u32 firstKeyPts, u32 now) {
    notifyVideoStart(now);
    m_statics.getPlayStatics().addExpectedFrame();
    // A firstKeyPts of 0 means that no key frame is known yet, and then nothing is judged. The key
    // frame itself, with an equal stamp, is judged. Frames left out here still count as expected
    // and can still announce the start.
    if (firstKeyPts != 0 && !seqNewer(firstKeyPts, frame.m_pts)) {
        checkScene(frame, now);
    }
    checkWatchDelay(frame.m_idx, now);
}

void VideoPlayTracer::notifyVideoStart(u32 now) {
    std::unique_lock lock(m_lock);
    // The subscription is tested before the flag is set. A frame played ahead of the subscription
    // therefore leaves the flag alone, and the first one after it makes the announcement. Setting
    // the flag under the lock keeps a second caller from announcing too.
    if (!m_playout.isSubscribed() || std::exchange(m_state.startNotified, true)) {
        return;
    }
    m_state.startStamp = now;
    lock.unlock();

    const u64 streamId = m_playout.getStreamId();
    // The first render time goes to one place: the stage statistic of the stream if there is one,
    // else straight to the report manager.
    if (const auto stages = hub().getVideoStageStatic(streamId)) {
        stages->setFirstFrameRenderTime(widenStamp(now));
    } else {
        reports().addReportData(streamId, ReportKey::kFirstFrameShownStamp, widenStamp(now));
    }

    AudioSpeakerEvent event;
    event.m_media = AudioSpeakerEvent::kVideo;
    event.m_action = AudioSpeakerEvent::kStarted;
    event.m_videoUid = m_playout.getSpeakerUid();
    event.m_groupId = m_playout.getVideoAppManager().getAppIdInfo().getGroupId();
    event.m_streamId = streamId;
    host::deliver(event);

    hub().getFirstVideoStatics().setFirstRenderStamp(now);
    logMessage(kLogInfo, "%s %llu %llu %llu notify video start", LogTag::kVideoPlay,
               event.m_groupId, streamId, event.m_videoUid);
}

void VideoPlayTracer::checkScene(const AVFrame& frame, u32 now) {
    const SceneVerdict verdict = m_statics.getVideoSenceQuality().check(frame);
    if (verdict.code == kSceneGood) {
        return;
    }
    VideoRecvStatics& app = hub().getVideoRecvStatics();
    app.incBadQualityCount();
    // The count grows with each bad frame, but the app keeps the first code until it is unset
    // elsewhere.
    app.setBadQualityCodeIfUnset(verdict.code);
    if (verdict.durationMs != 0) {
        app.addBadQualityDuration(verdict.durationMs);
    }
    m_statics.getPlayStatics().onBadFrame(frame.m_idx, verdict.code, verdict.durationMs);
    // Judging is more than bookkeeping: each bad verdict also asks the playout for a larger
    // jitter, so a change in what counts as bad changes the playback delay.
    m_playout.forceIncreaseJitterByVideoLoss(now);
}

void VideoPlayTracer::checkWatchDelay(u32 frameId, u32 now) {
    if (const auto watch = m_statics.getPlayStatics().takeWatchDelay(now)) {
        logMessage(kLogInfo, "%s %u %llu watch video delay %u, frameId %u, subscribeDelta %u",
                   LogTag::kVideoStatics, m_playout.getAppId(), m_playout.getStreamId(),
                   watch->delay, frameId, watch->subscribeDelta);
    }
}

void VideoPlayTracer::onVideoFrameDraw(const PlayDelayRecord& record) {
    hub().getVideoRecvStatics().addDrawnStream(m_playout.getStreamId());

    VideoPlayStatics& play = m_statics.getPlayStatics();
    // Unsigned subtraction stays right when the 32-bit clock wraps between the two stamps:
    // received at 4294967200 and drawn at 100 gives 196.
    const u32 recvToDraw = record.m_drawStamp - record.m_recvStamp;
    play.addRenderStall(noteDrawn(record));
    play.updateMaxPendingToRender(stampSpan(record.m_pendingStamp, record.m_drawStamp));
    play.addCapToRenderDelay(record.m_drawStamp - record.m_pts);
    play.addRecvToRenderDelay(recvToDraw);
    if (record.m_hasNetTime && record.m_hasSeiDelay) {
        // The draw time is carried over to the network clock by adding the local span from receipt
        // to draw: received at 1000000 on that clock and drawn 180 ms later gives 1000180.
        // StreamStatics::calculateTotalDelay subtracts these fields from one another, so they must
        // share a clock.
        play.putCapToPlayRecord({.frameId = record.m_frameId,
                                 .captureTime = record.m_seiStage1,
                                 .serverSendTime = record.m_seiStage3,
                                 .recvTime = record.m_netRecvTime,
                                 .drawTime = record.m_netRecvTime + recvToDraw,
                                 .lastPStamp = record.m_seiLastPStamp});
    }
    checkRenderScene(record);
}

u32 VideoPlayTracer::noteDrawn(const PlayDelayRecord& record) {
    const auto frameIntervalMs =
        saturatingCast<u32>(m_playout.getVideoStreamHolder().getFrameRateCalc().getFrameInterval());
    const DrawnFrame frame{record.m_frameId, record.m_pts, record.m_drawStamp};

    const std::lock_guard lock(m_lock);
    // This comes before the order check, so a frame drawn late or twice still renews the delay
    // that getRecentRenderDelay returns.
    if (frame.drawStamp != 0 && frame.capStamp != 0) {
        m_state.lastRenderDelay = frame.drawStamp - frame.capStamp;
        m_state.lastRenderStamp = frame.drawStamp;
    }
    // A repeated or older frame is no progress of the picture. It leaves lastDrawn untouched, so
    // the next new frame is measured from the newest one drawn.
    if (m_state.lastDrawn && frame.frameId <= m_state.lastDrawn->frameId) {
        return 0;
    }
    const auto last = std::exchange(m_state.lastDrawn, frame);
    if (!last) {
        return 0;
    }
    const bool isNext = frame.frameId == last->frameId + 1;
    // Neighbouring frames should be shown as far apart as they were captured. When ids are missing
    // between them, one average frame interval is expected instead, so the time of the lost frames
    // counts towards the stall.
    const u32 expectedMs = isNext ? stampSpan(last->capStamp, frame.capStamp) : frameIntervalMs;
    const u32 shownMs = stampSpan(last->drawStamp, frame.drawStamp);
    // The whole standstill is returned, not just the excess. With 40 ms expected the limit is 240:
    // a frame shown after 300 ms returns 300, one after 230 ms returns 0.
    return shownMs >= expectedMs + kNoticeableGapMs ? shownMs : 0;
}

void VideoPlayTracer::checkRenderScene(const PlayDelayRecord& record) {
    const u32 firstKeyPts = m_playout.getVideoStreamHolder().getFirstKeyPts();
    if (firstKeyPts == 0 || !seqNotOlder(record.m_pts, firstKeyPts)) {
        return;
    }
    if (const SceneCode code = m_statics.getRenderSenceQuality().check(record).code) {
        hub().getVideoRecvStatics().setRenderBadCodeIfUnset(code);
        m_statics.getPlayStatics().incRenderBadFrame();
    }
}

void VideoPlayTracer::reset() {
    logMessage(kLogInfo, "%u %u VideoPlayTrancer::reset", m_playout.getAppId(),
               static_cast<u32>(m_playout.getStreamId()));
    const std::lock_guard lock(m_lock);
    // Emptying lastDrawn also lets frame ids start again from a low number; otherwise noteDrawn
    // would pass over them as old.
    m_state = {};
}

u32 VideoPlayTracer::getSmoothedDecodeWait() const {
    const std::lock_guard lock(m_lock);
    return m_state.smoothedDecodeWait;
}

u32 VideoPlayTracer::getStartStamp() const {
    const std::lock_guard lock(m_lock);
    return m_state.startStamp;
}

u32 VideoPlayTracer::getRecentRenderDelay(u32 now) const {
    const std::lock_guard lock(m_lock);
    const u32 stamp = m_state.lastRenderStamp;
    // The delay holds up to and including 300 ms after the draw: one drawn at 1000 is still
    // returned at 1300 and is 0 at 1301.
    return stamp != 0 && !seqNewer(now, stamp + kRenderDelayLifeMs) ? m_state.lastRenderDelay : 0;
}

}  // namespace VXMediaTrans
