// The way of video frames through the two queues.

#include "video/downlink/jitter/video_jitter_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/time_text.h"
#include "stats/video/video_statics.h"
#include "video/downlink/frames/frame_holder.h"
#include "video/downlink/jitter/jitter_trace_logger.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMinBeforeHandMs = 100;
constexpr u32 kLowLatencyMinBeforeHandMs = 30;
constexpr u32 kShortBacklogMarginMs = 500;
constexpr i64 kKeyFrameCutToleranceMs = 200;
constexpr std::size_t kMaxLoggedMoves = 10;

bool isIFrame(const FrameBufferInfo& info) {
    return info.m_frameType == host::mediaEngine().getIFrameType();
}

std::string listIds(std::span<const u32> ids) {
    std::string text;
    for (const u32 id : ids) {
        text += (text.empty() ? "" : " ") + std::to_string(id);
    }
    return text;
}

std::shared_ptr<VideoStageStatics> findStageStatics(u64 streamId) {
    return VideoManager::instance()->getMyAppManager().getVideoStatics().getVideoStageStatic(
        streamId);
}

}  // namespace

VideoJitterBuffer::VideoJitterBuffer(FrameHolder& holder, const Params& params)
    : JitterBuffer(&holder, Type::kVideo, params) {
    // The call is qualified because a virtual call made in a constructor could not reach a further
    // derived version anyway.
    m_play.m_beforeHand = VideoJitterBuffer::getMinBeforeHand();
    logMessage(kLogInfo, "%s %u %llu minBuffer: %u resendJitter: %u construct", m_tag, m_appId,
               m_uid, params.m_minBufferMs, params.m_resendJitterMs);
}

VideoJitterBuffer::~VideoJitterBuffer() {
    logMessage(kLogInfo, "%s %u %llu destruct", m_tag, m_appId, m_uid);
}

void VideoJitterBuffer::reset() {
    // One lock spans both steps, so no other thread holding it sees the base state cleared with
    // the old m_video.
    const Lock lock(m_lock);
    JitterBuffer::reset();
    m_video = {};
}

u32 VideoJitterBuffer::getMinBeforeHand() const {
    return isLowLatency() ? kLowLatencyMinBeforeHandMs : kMinBeforeHandMs;
}

// Returns the time until the last queued frame falls due: capture stamp 8000 with an effective
// delta of 2300 at now 10000 gives 300. Before normal play has a delta, with an empty queue or
// when that time is past, the base class answers.
u32 VideoJitterBuffer::getBufferPlayTime(u32 now) const {
    const Lock lock(m_lock);
    if (m_play.m_decodeDelta != 0 && !m_normalQueue.empty()) {
        const u32 lastDueAt = m_normalQueue.back().m_captureStamp + getEffectiveDecodeDelta();
        if (seqNewer(lastDueAt, now)) {
            return lastDueAt - now;
        }
    }
    return JitterBuffer::getBufferPlayTime(now);
}

bool VideoJitterBuffer::isFrameLate(bool useFastDelta, u32 stamp, u32 now) const {
    const Lock lock(m_lock);
    const u32 delta = useFastDelta ? m_play.m_fastDecodeDelta : m_play.m_decodeDelta;
    const i32 extra = useFastDelta ? getFastExternalJitter() : m_play.m_externalJitter;
    // A missing stamp or delta counts as late. Stamp 1000 with delta 500 and extra 40 is late from
    // now 1540 on.
    return stamp == 0 || delta == 0 || seqNotOlder(now - stamp, delta + static_cast<u32>(extra));
}

bool VideoJitterBuffer::takeFirstNormalIFrameTurn(u32 frameId) {
    const Lock lock(m_lock);
    const u32 firstNormalId = m_video.m_firstNormalIFrameId;
    // Succeeds once, for the first caller whose frame is the first normal key frame or a newer
    // one.
    if (firstNormalId == 0 || m_video.m_firstNormalTurnTaken || seqNewer(firstNormalId, frameId)) {
        return false;
    }
    m_video.m_firstNormalTurnTaken = true;
    return true;
}

void VideoJitterBuffer::addFrame(bool isFast, const FrameBufferInfo& info) {
    u32& firstNormalId = m_video.m_firstNormalIFrameId;
    if (firstNormalId == 0 && !isFast && isIFrame(info)) {
        firstNormalId = info.m_frameId;
        logMessage(kLogInfo, "%s %u %llu recv first normal I frame, frameId %u", m_tag, m_appId,
                   m_uid, firstNormalId);
        handOverFastFrames();
    }

    // From here the id decides, not isFast: with the first normal key frame at 120, frame 118 goes
    // to the fast queue even when it came as a normal one, and 121 goes to the normal queue even
    // when it came as a fast one. Until that key frame is known, every frame goes to the fast
    // queue.
    if (firstNormalId != 0 && info.m_frameId >= firstNormalId) {
        m_normalQueue.insert(info);
    } else {
        addFastFrame(info);
    }
}

void VideoJitterBuffer::addFastFrame(const FrameBufferInfo& info) {
    if (info.m_frameId == 1) {
        const u64 time = host::tickCount64();
        if (const auto stages = findStageStatics(m_streamId)) {
            stages->setFirstIFrameInJitterTime(time);
        }
        logMessage(kLogInfo,
                   "qualityData-6 fastAccess in jitterbuffer frameID %d #[%s]# systemTime : %llu",
                   static_cast<i32>(info.m_frameId), timeString().c_str(), time);
    }
    m_fastQueue.insert(info);
    // Only a key frame starts the fast clock. Until then calcFastFirstDecodeDelta returns early,
    // so no delta is derived from a frame that cannot be decoded alone.
    if (m_play.m_firstFastRecvStamp == 0 && isIFrame(info)) {
        m_video.m_firstFastICapStamp = info.m_captureStamp;
        setRecvFirstFastStamp(info.m_recvStamp);
    }
}

// Frames that overtook the first normal key frame belong behind it.
void VideoJitterBuffer::handOverFastFrames() {
    std::vector<u32> movedIds;
    // Unlike moveFastAccessFramesToNormal, this erases what it moves, since fast play goes on and
    // would otherwise give the frames out a second time.
    for (auto record = m_fastQueue.begin(); record != m_fastQueue.end();) {
        if (record->m_frameId > m_video.m_firstNormalIFrameId) {
            movedIds.push_back(record->m_frameId);
            m_normalQueue.insert(*record);
            record = m_fastQueue.erase(record);
        } else {
            ++record;
        }
    }
    if (movedIds.empty()) {
        return;
    }
    const auto logged = std::span(movedIds).first(std::min(movedIds.size(), kMaxLoggedMoves));
    logMessage(kLogInfo, "%s %u %llu move frame from fastAccessBuf to normalBuf %u, frameIds %s",
               m_tag, m_appId, m_uid, static_cast<u32>(movedIds.size()), listIds(logged).c_str());
}

u32 VideoJitterBuffer::getFirstFastCaptureStamp() const {
    if (m_fastQueue.empty() || m_play.m_oldestFastCapture == 0 || m_play.m_newestFastCapture == 0) {
        return 0;
    }
    const u32 front = m_fastQueue.front().m_captureStamp;
    // A front outside the known capture range gives 0, which canCalcCoCapStamp takes as not ready.
    return isSeqInRange(front, m_play.m_oldestFastCapture, m_play.m_newestFastCapture) ? front : 0;
}

u32 VideoJitterBuffer::getLastFastCaptureStamp() const {
    return m_fastQueue.empty() ? 0 : m_play.m_newestFastCapture;
}

// The first key frame plays now, unless the backlog is much shorter than the gate.
void VideoJitterBuffer::calcFastFirstDecodeDelta() {
    if (m_play.m_firstFastRecvStamp == 0) {
        return;
    }
    const u32 first = m_video.m_firstFastICapStamp;
    const u32 last = m_play.m_announcedLastFastStamp;
    // The sum is made in u64 so that it cannot wrap. With a gate of 1500, a backlog of 600 is
    // topped up by 900 ms, while one of 1100 is within 500 ms of the gate and gets nothing. An end
    // that was not announced is 0 and fails the order test.
    const bool isBacklogShort = first != 0 && last >= first &&
                                u64{last - first} + kShortBacklogMarginMs < m_maxJitterMinGate;
    const u32 topUpMs = isBacklogShort ? m_maxJitterMinGate - (last - first) : 0;

    const u32 now = host::tickCount();
    // A 0 would read as no delta yet, hence nonZero. With now 50000, first stamp 42000, no top-up,
    // m_beforeHand 100 and hardware decoding 30, the delta is 7870.
    m_play.m_fastDecodeDelta =
        nonZero(now + topUpMs - first - m_play.m_beforeHand - m_owner->getHardDecodeInterval());
    logMessage(kLogInfo,
               "%s %u %llu fast first decodedelta %u externalJitter %u beforeHand %u "
               "fastminbufferintv %u now %u capStamp %u",
               m_tag, m_appId, m_uid, m_play.m_fastDecodeDelta,
               static_cast<u32>(m_play.m_externalJitter), m_play.m_beforeHand, topUpMs, now, first);
}

bool VideoJitterBuffer::popDueFrame(FrameBufferInfo& out, u32 now) {
    // Normal frames come first because the first one out ends the fast mode. While one waits for
    // older fast frames, popNormalFrame returns false and the fast queue gets its turn.
    return popNormalFrame(out, now) || popFastFrame(out, now);
}

bool VideoJitterBuffer::popNormalFrame(FrameBufferInfo& out, u32 now) {
    const bool lowLatency = isLowLatency();
    const i32 extra = lowLatency ? 0 : m_play.m_externalJitter;
    // waitsForFastFrames must run before popIfDue, which removes the frame. It may also change
    // m_decodeDelta, which is read only afterwards, so the new value counts for this very frame.
    if (m_play.m_status != Status::kRunning || waitsForFastFrames(extra, now) ||
        !popIfDue(m_normalQueue, m_play.m_decodeDelta, extra, out, now)) {
        return false;
    }

    m_play.m_lastNormalOutStamp = out.m_captureStamp;
    m_play.m_lastNormalOutFrameId = out.m_frameId;
    if (m_video.m_firstNormalOutFrameId == 0) {
        m_video.m_firstNormalOutFrameId = out.m_frameId;
        logMessage(kLogInfo, "%s %u %llu first normal video out jitter buffer, frameId %u now %u",
                   m_tag, m_appId, m_uid, out.m_frameId, now);
    }
    getTraceLogger().logFrameOut(out.m_frameId, false, out.m_recvStamp, now);

    if (m_play.m_fastMode) {
        leaveFastMode(out.m_frameId, now);
    }
    if (lowLatency) {
        applyLowLatencyStep();
    } else {
        applySmoothStep();
    }
    return true;
}

// A quick start that begins well behind live still holds frames from before the first normal key
// frame when that falls due; ending the fast mode then would drop them and cut a hole in the
// picture. Normal play takes the delay of the fast play at once, so that A/V sync finds the
// pictures as late as the sound that followed its own fast play, and waits for those frames.
// Fast frames that stop falling due, as after a leap of the sender's clock, would hold the picture
// for as long as the leap: normal play then takes its own delay back and goes on without them.
bool VideoJitterBuffer::waitsForFastFrames(i32 extra, u32 now) {
    if (!m_play.m_fastMode || m_play.m_fastDecodeDelta == 0 || m_normalQueue.empty() ||
        m_fastQueue.empty() || m_video.m_fastWaitGivenUp) {
        return false;
    }
    const FrameBufferInfo& next = m_normalQueue.front();
    const FrameBufferInfo& fastFront = m_fastQueue.front();
    // Once the front of the fast queue is not older than the next normal frame, there is nothing
    // left to wait for.
    if (!seqNewer(next.m_frameId, fastFront.m_frameId)) {
        return false;
    }
    u32 waitMs = 0;
    // The wait begins when the normal frame is due. After that its due time is not asked again,
    // because the raised delta may have moved it into the future.
    if (!m_video.m_playsOnFromFast && !isFrameDue(next, m_play.m_decodeDelta, extra, now, waitMs)) {
        return false;
    }
    // isFrameDue has to run first, as it fills waitMs. A short wait is the ordinary gap between
    // fast frames; only one longer than getMaxMinBuffer counts as a stall.
    const bool isFastStalled =
        !isFrameDue(fastFront, m_play.m_fastDecodeDelta, getFastExternalJitter(), now, waitMs) &&
        waitMs > getMaxMinBuffer();
    if (isFastStalled) {
        logMessage(kLogInfo,
                   "%s %u %llu normal frame %u does not wait for fast access frame %u, due in %u",
                   m_tag, m_appId, m_uid, next.m_frameId, fastFront.m_frameId, waitMs);
        // Exactly the recorded raise is taken back. m_fastWaitGivenUp then keeps the wait from
        // starting again, and clearing m_playsOnFromFast lets leaveFastMode call the holder's
        // clearing methods as it does after a start without a wait.
        if (m_video.m_fastWaitRaise != 0) {
            JitterBuffer::decreaseDecodeDelta(m_video.m_fastWaitRaise);
        }
        m_video.m_playsOnFromFast = false;
        m_video.m_fastWaitGivenUp = true;
        return false;
    }
    if (!m_video.m_playsOnFromFast) {
        m_video.m_playsOnFromFast = true;
        logMessage(kLogInfo, "%s %u %llu normal frame %u waits for %u fast access frames", m_tag,
                   m_appId, m_uid, next.m_frameId, static_cast<u32>(m_fastQueue.size()));
        const u32 fastDelay = m_play.m_fastDecodeDelta + static_cast<u32>(getFastExternalJitter());
        const u32 normalDelay = m_play.m_decodeDelta + static_cast<u32>(extra);
        // A fast delay of 7400 against a normal one of 7050 raises the delta by 350. If normal
        // play is already as late, nothing is raised and there is nothing to take back later.
        if (seqNewer(fastDelay, normalDelay)) {
            m_video.m_fastWaitRaise = fastDelay - normalDelay;
            JitterBuffer::increaseDecodeDelta(m_video.m_fastWaitRaise);
        }
    }
    return true;
}

bool VideoJitterBuffer::popFastFrame(FrameBufferInfo& out, u32 now) {
    if (!m_play.m_fastMode || m_play.m_fastDecodeDelta == 0 ||
        !popIfDue(m_fastQueue, m_play.m_fastDecodeDelta, getFastExternalJitter(), out, now)) {
        return false;
    }
    if (m_video.m_firstFastOutFrameId == 0) {
        m_video.m_firstFastOutFrameId = out.m_frameId;
        logMessage(kLogInfo,
                   "%s first frame fast access video out jitter buffer, frameId %u now %u", m_tag,
                   out.m_frameId, now);
        if (const auto stages = findStageStatics(m_streamId)) {
            logMessage(kLogInfo,
                       "qualityData-61 first fast access video out jitter buffer framId %u #[%s]# "
                       "now : %u",
                       out.m_frameId, timeString().c_str(), now);
            stages->setFirstFrameOutJitterTime(host::tickCount64());
        }
    }
    getTraceLogger().logFrameOut(out.m_frameId, true, out.m_recvStamp, now);
    return true;
}

bool VideoJitterBuffer::popIfDue(FrameQueue& queue, u32 delta, i32 extra, FrameBufferInfo& out,
                                 u32 now) {
    if (queue.empty()) {
        return false;
    }
    if (u32 waitMs = 0; !isFrameDue(queue.front(), delta, extra, now, waitMs)) {
        // A frame this far ahead is taken as a leap of the stamps rather than an early arrival.
        // Even after resetOnStampJump, this call gives out no frame.
        if (waitMs > kStampJumpMs) {
            resetOnStampJump(now);
        }
        return false;
    }
    out = queue.front();
    // The decode time is the full sum, without m_beforeHand taken off: capture 1000, delta 7000
    // and extra 50 give 8050.
    out.m_decodeTime = out.m_captureStamp + delta + static_cast<u32>(extra);
    queue.popFront();
    return true;
}

// Reached only through the holder's pullFrames, so the holder's lock is already held.
void VideoJitterBuffer::leaveFastMode(u32 firstNormalFrameId, u32 now) {
    // Frames older than the first normal one stay in the fast queue and are not played, since the
    // fast mode ends right after.
    moveFastAccessFramesToNormal(firstNormalFrameId);
    endFastMode(now);
    // What fast play gave before a normal play that waited for it is not outdated.
    if (!m_video.m_playsOnFromFast) {
        m_owner->clearOutdatePending(firstNormalFrameId - 1);
        m_owner->clearDecodedFrames();
    }
}

bool VideoJitterBuffer::cutToKeyFrame(u32 ms) {
    std::vector<u32> cutIds;
    {
        const Lock lock(m_lock);
        if (ms == 0 || m_normalQueue.empty()) {
            return false;
        }
        const u32 frontStamp = m_normalQueue.front().m_captureStamp;
        const auto keyFrame = std::ranges::find_if(m_normalQueue, [&](const FrameBufferInfo& info) {
            // Widened before ms is subtracted so that the result can be negative. With ms 1000 and
            // the front at 5000, a key frame captured from 5800 to 6200 qualifies, and the first
            // such in the queue is taken.
            const i64 aheadMs = info.m_captureStamp - frontStamp;
            return isIFrame(info) && std::abs(aheadMs - ms) <= kKeyFrameCutToleranceMs;
        });
        if (keyFrame == m_normalQueue.end()) {
            return false;
        }
        // If the front is itself the match, the list is empty and the delay stays, yet the call
        // still returns true.
        cutIds = cutToFrame(keyFrame->m_frameId);
    }
    // Dropping a frame takes the holder's lock, which must never follow ours.
    m_owner->deleteRawFrames(cutIds);
    return true;
}

std::vector<u32> VideoJitterBuffer::cutToFrame(u32 frameId) {
    const u32 oldFrontStamp = m_normalQueue.front().m_captureStamp;
    std::vector<u32> cutIds;
    // The frame itself is queued, so the walk stops before the queue is empty.
    while (!seqNotOlder(m_normalQueue.front().m_frameId, frameId)) {
        cutIds.push_back(m_normalQueue.front().m_frameId);
        m_normalQueue.popFront();
    }

    const u32 frontStamp = m_normalQueue.front().m_captureStamp;
    // Makes the new front playable now: with now 20000, m_beforeHand 100 and the front at 6000 the
    // delta becomes 14100, which is 14000 once m_beforeHand is taken off. Without a cut the delay
    // must not move.
    if (!cutIds.empty()) {
        resetDecodeDelta(host::tickCount() + m_play.m_beforeHand - frontStamp);
    }
    logMessage(kLogInfo,
               "%s %u %llu meet cut down video jitter.(cut2frameid %u cutted %u size %d) (%s)",
               m_tag, m_appId, m_uid, frameId, frontStamp - oldFrontStamp,
               static_cast<i32>(m_normalQueue.size()), listIds(cutIds).c_str());
    return cutIds;
}

}  // namespace VXMediaTrans
