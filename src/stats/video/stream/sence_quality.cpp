/*
 * Turns the stamps of successive shown frames into a verdict on what the viewer saw. Both check
 * methods map their input to one Frame and call judge, which compares it with m_last, first for a
 * skip and then for a pause, and after that looks for a low rate over the window of recent frames.
 * A bad result restarts the window, and a pending ignore stamp can cancel the verdict. Discarded
 * ids, noted from outside, decide whether a skip or a low rate is put down to discarding. The
 * public calls take the lock, which is not recursive; the private helpers expect it to be held.
 */
#include "stats/video/stream/sence_quality.h"

#include <cstdarg>

#include <vxmediatrans/av_frame.h>
#include <vxmediatrans/requests/video_play.h>

#include "foundation/counters.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/text_utils.h"

namespace VXMediaTrans {
namespace {

constexpr size_t kMaxDiscardedIds = 800;
constexpr u32 kForgiveMs = 20000;
constexpr u32 kSkipGapMs = 300;
constexpr u32 kPauseMs = 200;
constexpr u32 kRateWindowMs = 5000;
constexpr u32 kMinRateWindowMs = 4000;
constexpr u32 kLowFrameRate = 10;
constexpr u32 kEnoughFramesPercent = 80;

// One count for the render judges of all streams, not one for each stream.
constinit EveryNth g_renderIncontinuousLog{100};

}  // namespace

SceneVerdict VideoSenceQuality::check(const AVFrame& frame) {
    // Such a frame is not recorded either, so the next ordinary frame is compared with the
    // ordinary frame before it.
    if (frame.m_bFastAccess) {
        return {};
    }
    // The fields are filled by position, so the order must follow Frame. The ready stamp goes in
    // twice, as queued and as shown.
    return judge({frame.m_idx, frame.m_pts, frame.m_recvStamp, frame.m_pendingStamp,
                  frame.m_decodeStamp, frame.m_decodedStamp, frame.m_readyStamp,
                  frame.m_readyStamp});
}

SceneVerdict RenderSenceQuality::check(const PlayDelayRecord& record) {
    if (record.m_fastAccess) {
        return {};
    }
    return judge({record.m_frameId, record.m_pts, record.m_recvStamp, record.m_pendingStamp,
                  record.m_decodeStamp, record.m_decodedStamp, record.m_inRenderQueueStamp,
                  record.m_drawStamp});
}

void SenceQuality::addDiscardedFrameId(u32 frameId) {
    const std::lock_guard lock(m_lock);
    m_discardedIds.insert(frameId);
    // When the set is full the lowest id goes, which is the new one if it is below all the others.
    // A repeated id takes no room.
    if (m_discardedIds.size() > kMaxDiscardedIds) {
        m_discardedIds.erase(m_discardedIds.begin());
    }
}

void SenceQuality::setIgnoreBadQualityStamp(u32 stamp) {
    const std::lock_guard lock(m_lock);
    changeIgnoreStamp(stamp);
}

// Takes no lock itself, because judge gets here with the lock already held; locking again would
// deadlock.
void SenceQuality::changeIgnoreStamp(u32 stamp) {
    log("set ignore bad quality stamp from %u to %u", m_ignoreBadStamp, stamp);
    m_ignoreBadStamp = stamp;
}

SceneVerdict SenceQuality::judge(const Frame& frame) {
    const std::lock_guard lock(m_lock);
    // A zero capture stamp means that there is nothing to compare with yet, so this frame becomes
    // the baseline.
    if (m_last.capture == 0) {
        record(frame);
        return {};
    }
    SceneVerdict verdict = checkFrameSkipped(frame);
    if (verdict.code == kSceneGood) {
        verdict = checkFrameIncontinuous(frame);
    }
    if (verdict.code != kSceneGood) {
        // Clearing comes before recording, so that this frame is the first of the new window and
        // the same disturbance is not reported again as a low rate.
        m_recentFrames.clear();
        record(frame);
    } else {
        // Recorded before the check, because the rate is measured up to and including this frame.
        record(frame);
        verdict.code = checkLowFrameRate();
        if (verdict.code != kSceneGood) {
            m_recentFrames.clear();
        }
    }
    // A good frame does not reach forgive, so it does not use up the stamp. A pause of 200 ms or
    // less found on the way is dropped with a good verdict, but stays as the duration of a low
    // rate.
    return verdict.code == kSceneGood || forgive(frame) ? SceneVerdict{} : verdict;
}

void SenceQuality::record(const Frame& frame) {
    m_last = frame;
    // With a stamp of 100000, a bad frame shown at 119000 is still forgiven, while one shown past
    // 120000 finds the stamp cleared.
    if (m_ignoreBadStamp != 0 && seqNewer(frame.shown, m_ignoreBadStamp + kForgiveMs)) {
        changeIgnoreStamp(0);
    }
    m_recentFrames.push_back({frame.id, frame.shown});
    // The frame just added has a distance of zero, so the loop stops before the window is empty.
    // If shown stamps run backwards, the difference wraps to a huge value and the later stamps at
    // the front are dropped.
    while (frame.shown - m_recentFrames.front().stamp > kRateWindowMs) {
        m_recentFrames.pop_front();
    }
}

// Recording the frame has already cleared a stamp that is too old.
bool SenceQuality::forgive(const Frame& frame) {
    if (m_ignoreBadStamp == 0) {
        return false;
    }
    log("ignore frame %s lastCapStamp %u capStamp %u lastPlayStamp %u playStamp %u "
        "lastIgnoreBadStamp %u interval %u",
        idsText(frame).c_str(), m_last.capture, frame.capture, m_last.shown, frame.shown,
        m_ignoreBadStamp, frame.shown - m_ignoreBadStamp);
    // One stamp forgives one bad scene; the next one counts unless a new stamp is set.
    changeIgnoreStamp(0);
    return true;
}

SceneVerdict SenceQuality::checkFrameSkipped(const Frame& frame) const {
    if (frame.id == m_last.id + 1) {
        return {};
    }
    if (seqNewer(m_last.capture, frame.capture)) {
        log("!!!bug in func VXMediaTrans::%s::checkFrameSkipped lastCapStamp %u capStamp %u",
            className(), m_last.capture, frame.capture);
        return {};
    }
    // Missing ids alone are no skip: the picture must also have jumped by more than this in
    // capture time.
    if (frame.capture - m_last.capture <= kSkipGapMs) {
        return {};
    }
    const u32 discarded = countDiscarded(m_last.id + 1, frame.id);
    // True when the discarded ids cover the whole gap. From frame 10 to frame 14 three ids are
    // missing, so three discards give 3 + 1 >= 4, while two leave it a plain skip.
    const bool byDiscard = discarded + 1 >= frame.id - m_last.id;
    log("frame skipped%s, lastFrameId %u frameId %u discardNum %u lastCapStamp %u capStamp %u",
        byDiscard ? " since discard" : "", m_last.id, frame.id, discarded, m_last.capture,
        frame.capture);
    return {byDiscard ? kSceneSkippedByDiscard : kSceneFrameSkipped,
            atRender() ? 0 : frame.shown - m_last.shown};
}

SceneVerdict SenceQuality::checkFrameIncontinuous(const Frame& frame) const {
    // The deltas below are unsigned, so stamps out of order would wrap and look like an enormous
    // pause.
    if (seqNewer(m_last.capture, frame.capture) || seqNewer(m_last.shown, frame.shown)) {
        log("!!!bug in func VXMediaTrans::%s::checkFrameIncontinuous lastCapStamp %u capStamp %u "
            "%s %u %s %u",
            className(), m_last.capture, frame.capture,
            atRender() ? "lastRenderStamp" : "lastPlayStamp", m_last.shown,
            atRender() ? "renderStamp" : "playStamp", frame.shown);
        return {};
    }
    const u32 captureDelta = frame.capture - m_last.capture;
    const u32 shownDelta = frame.shown - m_last.shown;
    // The part of the wait that the capture stamps do not explain, never below zero. Frames
    // captured 33 ms apart and shown 283 ms apart give 250, which is over the limit; captured 300
    // ms apart they give 0.
    const u32 pauseMs = shownDelta - std::min(shownDelta, captureDelta);
    if (pauseMs <= kPauseMs) {
        return {kSceneGood, pauseMs};
    }
    // kSceneGood is zero, so the branch is taken only when a stage was found.
    if (const SceneCode code = blameStage(frame)) {
        return {code, pauseMs};
    }
    const u32 sinceReceived = stampSpan(frame.received, frame.shown);
    // No single stage stands out, but the time since reception accounts for the pause to within
    // 200 ms. For a pause of 500, a span of 320 is enough; with 250 the verdict stays a plain
    // incontinuity.
    if (sinceReceived != 0 && sinceReceived + kPauseMs >= pauseMs) {
        log("recv to %s too long %s recvDelta %u recvStamp %u pendingStamp %u prepareDecode %u "
            "decodeStamp %u playStamp %u",
            atRender() ? "render" : "play", deltasText(frame).c_str(), sinceReceived,
            frame.received, frame.pending, frame.toDecoder, frame.decoded, frame.shown);
        return {kSceneRecvToShowLong, pauseMs};
    }
    logIncontinuous(frame);
    return {kSceneIncontinuous, pauseMs};
}

// Compares the time each stage took with the same stage of the previous frame, walking back from
// display to reception. The first one found ends the search, so a slowdown near the display hides
// an earlier one.
SceneCode SenceQuality::blameStage(const Frame& frame) const {
    struct Stage {
        u32 Frame::*from;
        u32 Frame::*to;
        SceneCode code;
        const char* text;
        const char* lastLabel;
        const char* label;
    };
    // Only the log texts differ between the two points; the stamps and the code are the same.
    const Stage toShow =
        atRender() ? Stage{&Frame::decoded,          &Frame::queued,         kSceneDecodeToShowLong,
                           "decode to render spend", "lastDecode2RenderUse", "curDecoded2RenderUse"}
                   : Stage{&Frame::decoded,        &Frame::queued, kSceneDecodeToShowLong,
                           "decode to play spend", "lastPlayUse",  "playUse"};
    const Stage stages[] = {
        {&Frame::queued, &Frame::shown, kSceneInRenderQueueLong, "in render queue",
         "lastInRenderQueUse", "curInRenderQueUse"},
        toShow,
        {&Frame::toDecoder, &Frame::decoded, kSceneDecodeLong, "decode spend", "lastDecodeUse",
         "decodeUse"},
        {&Frame::pending, &Frame::toDecoder, kScenePendingToDecodeLong, "pending to decode spend",
         "lastWaitDecodeUse", "waitDecodeUse"},
        {&Frame::received, &Frame::pending, kSceneRecvToPendingLong, "recv to pending",
         "lastPendingUse", "pendingUse"},
    };
    for (const Stage& stage : stages) {
        const u32 before = stampSpan(m_last.*stage.from, m_last.*stage.to);
        const u32 current = stampSpan(frame.*stage.from, frame.*stage.to);
        // Growth counts, not length: after a decode of 10 ms, one of 230 is blamed and one of 210
        // is not. A stage that is slow for every frame is therefore not blamed.
        if (current <= before + kPauseMs) {
            continue;
        }
        const bool aboutQueue = stage.from == &Frame::queued || stage.to == &Frame::queued;
        const std::string shown =
            atRender() && aboutQueue
                ? formatText("inRenderQueueStamp %u renderStamp %u", frame.queued, frame.shown)
                : formatText("playStamp %u", frame.shown);
        log("%s too long %s recvStamp %u pendingStamp %u prepareDecode %u decodeStamp %u %s %s %u "
            "%s %u",
            stage.text, deltasText(frame).c_str(), frame.received, frame.pending, frame.toDecoder,
            frame.decoded, shown.c_str(), stage.lastLabel, before, stage.label, current);
        return stage.code;
    }
    return kSceneGood;
}

void SenceQuality::logIncontinuous(const Frame& frame) const {
    // The order of the test matters: frames at the play point are logged each time and do not
    // advance the shared counter.
    if (atRender() && !g_renderIncontinuousLog.pass()) {
        return;
    }
    const u32 delta = frame.shown - m_last.shown;
    const std::string shown = atRender()
                                  ? formatText("lastRenderStamp %u renderStamp %u renderDelta %u",
                                               m_last.shown, frame.shown, delta)
                                  : formatText("lastPlayStamp %u playStamp %u playDelta %u",
                                               m_last.shown, frame.shown, delta);
    log("incontinuous %s lastCapStamp %u capStamp %u capDelta %u %s recvStamp %u pendingStamp %u "
        "prepareDecode %u decodeStamp %u",
        idsText(frame).c_str(), m_last.capture, frame.capture, frame.capture - m_last.capture,
        shown.c_str(), frame.received, frame.pending, frame.toDecoder, frame.decoded);
}

SceneCode SenceQuality::checkLowFrameRate() const {
    if (m_recentFrames.size() <= 1) {
        return kSceneGood;
    }
    const Shown first = m_recentFrames.front();
    const Shown last = m_recentFrames.back();
    // The ids must rise, or the id span below would wrap or shrink to nothing.
    if (seqNewer(first.stamp, last.stamp) || seqNotOlder(first.id, last.id)) {
        log("!!!bug in func VXMediaTrans::%s::checkLowFrameRate firstPlayStamp %u lastPlayStamp %u "
            "firstFrameId %u lastFrameId %u",
            className(), first.stamp, last.stamp, first.id, last.id);
        return kSceneGood;
    }
    const u32 spanMs = last.stamp - first.stamp;
    const auto shown = static_cast<u32>(m_recentFrames.size());
    const u32 idSpan = last.id - first.id + 1;
    // Widened to 64 bits, since an id span may be large enough to overflow when multiplied by the
    // percentage.
    const auto isEnough = [&](u64 count) {
        return count * 100 >= u64{idSpan} * kEnoughFramesPercent;
    };
    // Low means a window over 4 seconds, under ten frames a second and under 80 percent of the ids
    // shown. Thirty frames in 4500 ms with ids 100 to 144 fail at 30 of 45; thirty frames with
    // thirty consecutive ids pass, because the source itself was slow.
    if (spanMs <= kMinRateWindowMs || shown * 1000 >= spanMs * kLowFrameRate || isEnough(shown)) {
        return kSceneGood;
    }
    const u32 discarded = countDiscarded(first.id + 1, last.id);
    // In the example of 30 out of 45, six discards raise the count to 36, exactly 80 percent, and
    // the blame moves to discarding.
    const bool byDiscard = isEnough(shown + discarded);
    log("low frame rate%s lastFrameId %u firstFrameId %u frameInterval %u frameSize %u "
        "discardNum %u",
        byDiscard ? " since discard," : "", last.id, first.id, idSpan, shown, discarded);
    return byDiscard ? kSceneLowRateByDiscard : kSceneLowFrameRate;
}

u32 SenceQuality::countDiscarded(u32 first, u32 end) const {
    // The range excludes end. Without this test, a reversed range would have std::distance walk
    // past the end of the set.
    if (first >= end) {
        return 0;
    }
    return static_cast<u32>(
        std::distance(m_discardedIds.lower_bound(first), m_discardedIds.lower_bound(end)));
}

const char* SenceQuality::className() const {
    return atRender() ? "RenderSenceQuality" : "VideoSenceQuality";
}

std::string SenceQuality::idsText(const Frame& frame) const {
    return atRender() ? formatText("frameId %u lastFrameId %u", frame.id, m_last.id)
                      : formatText("frameId %u", frame.id);
}

std::string SenceQuality::deltasText(const Frame& frame) const {
    return formatText("%s %s %u capDelta %u", idsText(frame).c_str(),
                      atRender() ? "renderDelta" : "playDelta", frame.shown - m_last.shown,
                      frame.capture - m_last.capture);
}

void SenceQuality::log(const char* format, ...) const {
    char text[512];
    va_list arguments;
    va_start(arguments, format);
    vformatString(text, sizeof text, format, arguments);
    va_end(arguments);
    logMessage(kLogInfo, "%s %u %llu %s",
               atRender() ? LogTag::kRenderSenceQuality : LogTag::kVideoSenceQuality, m_appId,
               m_streamId, text);
}

}  // namespace VXMediaTrans
