// The life of a jitter buffer, and the way of frames through its queues.

#include "video/downlink/jitter/jitter_buffer.h"

#include "core/config/stream_config.h"
#include "core/config/vx_dynamic_configs.h"
#include "core/media_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/bool_text.h"
#include "stats/report/report_callback_manager.h"
#include "video/downlink/jitter/jitter_trace_logger.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kVideoHistorySamples = 100;
constexpr u32 kAudioHistorySamples = 200;
constexpr i32 kHistorySpreadLimitMs = 10000;
constexpr u32 kAssumedFrameDurationMs = 50;
constexpr u32 kStallLimitMs = 10000;
constexpr u32 kLowLatencyStallLimitMs = 2000;

}  // namespace

JitterBuffer::JitterBuffer(FrameHolder* owner, Type type, const Params& params)
    : m_owner(owner),
      m_type(type),
      m_tag(type == Type::kVideo ? LogTag::kVideoJitter : LogTag::kAudioJitter),
      m_appId(params.m_appId),
      m_uid(params.m_uid),
      m_streamId(params.m_streamId),
      m_window(m_tag, m_appId, m_uid, params.m_windowSize),
      m_maxJitterMinGate(params.m_minBufferMs),
      m_resendJitter(params.m_resendJitterMs),
      m_history(m_tag, m_uid, type == Type::kVideo ? kVideoHistorySamples : kAudioHistorySamples,
                kHistorySpreadLimitMs),
      m_trace(std::make_unique<JitterTraceLogger>(*this)) {
    const u32 lowLatencyGateMs = VxDynamicConfigsWrapper::getMaxJitterMinGateInLowlatency();
    m_play.m_targetJitter = lowLatencyGateMs;
    // Low latency overrides the gate that the caller passed and drops the resend jitter. This
    // comes before the report below, which then carries the gate in force.
    if (isLowLatency()) {
        m_maxJitterMinGate = lowLatencyGateMs;
        m_resendJitter = 0;
    }
    MediaManager::instance()->getReportCallbackManager()->addReportDimension(
        m_streamId,
        type == Type::kVideo ? DimensionKey::kVideoMinBuffer : DimensionKey::kAudioMinBuffer,
        m_maxJitterMinGate);
}

JitterBuffer::~JitterBuffer() {
    // The subclass part is already destroyed here, so whatever the logger calls back must not end
    // in a pure virtual method.
    const u32 now = host::tickCount();
    m_trace->traceEnd(true, now);
    m_trace->traceEnd(false, now);
}

void JitterBuffer::reset() {
    const Lock lock(m_lock);
    m_normalQueue.clear();
    m_fastQueue.clear();
    m_window.reset();
    m_history.reset();
    m_transitMeter.clear();
    m_trace->reset();
    m_play = {};
    m_stallWatchStamp = 0;
    // m_highQualityMode is not part of PlayState, so the fresh m_play does not clear it.
    setEnableFastPlayHightQualityMode(false);
    setWaitPartnerJitter(false);
    logMessage(kLogInfo, "%s %u %llu jitterBuffer reset %p", m_tag, m_appId, m_uid,
               static_cast<void*>(this));
}

bool JitterBuffer::isLowLatency() {
    return VXUserInfo::instance()->isLowLatency();
}

void JitterBuffer::onFrameArrived(const AVFrame& frame) {
    if (frame.m_bFastAccess) {
        return;  // The backlog's transit says nothing about the network.
    }
    const Lock lock(m_lock);
    addJitterSample(frame);
    // Comes after the sample, so that the status is judged with this frame's accepted transit
    // already counted.
    advanceStatus(frame.m_recvStamp);
}

void JitterBuffer::addJitterSample(const AVFrame& frame) {
    u32 jitter = m_transitMeter.measure(frame.m_capStamp, frame.m_recvStamp, frame.m_idx);
    // The jitter of a frame not resent on the downlink is raised by half: 40 becomes 60, and 15
    // becomes 22 by integer division.
    if (!frame.m_bDownlinkResent) {
        jitter = jitter * 3 / 2;
    }
    const bool accepted = m_window.update(frame.m_idx, frame.m_capStamp, frame.m_recvStamp, jitter);
    m_trace->onJitter(jitter, accepted);
    // A sample that the window refuses reaches neither the subclass nor the history; only the
    // trace hears of it.
    if (accepted) {
        // The two stamps come from different clocks, so the difference wraps when the sender's
        // runs ahead: captured at 5000 and received at 4990 gives 4294967286, which the history
        // gets as -10.
        const u32 transit = frame.m_recvStamp - frame.m_capStamp;
        onJitterSample(frame.m_idx, frame.m_endSeq, transit, jitter);
        m_history.addSample(static_cast<i32>(transit));
    }
}

void JitterBuffer::insertFrame(const AVFrame& frame) {
    const Lock lock(m_lock);
    addFrame(frame.m_bFastAccess, FrameBufferInfo::of(frame));
    m_trace->traceInFrame(frame.m_idx, frame.m_bFastAccess, frame.m_recvStamp);
    noteCaptureRange(frame);

    // 0 means that no fast delta is set, so each insert in fast mode tries again until one is.
    if (m_play.m_fastDecodeDelta != 0 || !m_play.m_fastMode) {
        return;
    }
    if (m_play.m_waitPartnerJitter || m_highQualityMode) {
        calcFastFirstDecodeDeltaWithPartner();
    } else {
        calcFastFirstDecodeDelta();
    }
}

void JitterBuffer::noteCaptureRange(const AVFrame& frame) {
    const u32 stamp = frame.m_capStamp;
    u32& oldest = frame.m_bFastAccess ? m_play.m_oldestFastCapture : m_play.m_oldestNormalCapture;
    // 0 stands for no frame seen yet. A late frame can still lower the mark: 2000, 1960, 2040
    // leave 1960. Frames that leave the queue do not raise it.
    if (oldest == 0 || seqNewer(oldest, stamp)) {
        oldest = stamp;
    }
    if (frame.m_bFastAccess) {
        advanceTo(m_play.m_newestFastCapture, stamp);
    }
}

void JitterBuffer::eraseFrame(const AVFrame& frame) {
    const Lock lock(m_lock);
    m_trace->logEraseRaw(frame);
    const auto info = FrameBufferInfo::of(frame);
    // The frame's fast flag is not consulted: moveFastAccessFramesToNormal copies records, so one
    // frame may lie in both queues.
    m_fastQueue.erase(info);
    m_normalQueue.erase(info);
}

bool JitterBuffer::pullFrame(FrameBufferInfo& out, u32 now) {
    const Lock lock(m_lock);
    // Goes first, so that a delta set here can release a frame in the same call. watchStall goes
    // last, because it needs the outcome.
    startWhenWaitedOut(now);
    const bool released = popDueFrame(out, now);
    watchStall(released, now);
    return released;
}

void JitterBuffer::watchStall(bool released, u32 now) {
    const FrameQueue& queue = m_play.m_fastMode ? m_fastQueue : m_normalQueue;
    if (!released && !queue.empty() && m_stallWatchStamp != 0) {
        const u32 limitMs = isLowLatency() ? kLowLatencyStallLimitMs : kStallLimitMs;
        // Leaving the stamp alone is what lets the wait add up. After a release at 50000 with a
        // limit of 10000, a call at 61000 logs and restarts the count from there.
        if (!seqNewer(now, m_stallWatchStamp + limitMs)) {
            return;
        }
        logStall(queue.front().m_captureStamp, now);
    }
    m_stallWatchStamp = now;
}

void JitterBuffer::logStall(u32 frontStamp, u32 now) const {
    const bool fast = m_play.m_fastMode;
    logMessage(kLogInfo,
               "%s %u %llu failed to get %s frame to decode, firstCap %u firstDelta %u "
               "decodeDelta %u beforeHand %u external %u lastStamp %u now %u interval %u mode %s",
               m_tag, m_appId, m_uid, fast ? "fastAccess" : "normal", frontStamp, now - frontStamp,
               fast ? m_play.m_fastDecodeDelta : m_play.m_decodeDelta, m_play.m_beforeHand,
               static_cast<u32>(m_play.m_externalJitter), m_stallWatchStamp, now,
               now - m_stallWatchStamp,
               streamConfigWrapper::isLowLatency(m_streamId) ? "lowLatency" : "normal");
}

bool JitterBuffer::isFrameDue(const FrameBufferInfo& frame, u32 delta, i32 extra, u32 now,
                              u32& waitMs) const {
    // The terms wrap as u32, so a negative extra subtracts as intended: 1000 + 500 - 20 - 30 is
    // 1450, and at 1440 waitMs is 10. A delta of 0 gets no special treatment, so the caller has to
    // know that one is set.
    const u32 dueAt = frame.m_captureStamp + delta + static_cast<u32>(extra) - m_play.m_beforeHand;
    const bool due = seqNewer(now, dueAt);
    waitMs = due ? 0 : dueAt - now;
    return due;
}

bool JitterBuffer::isPastDeadline(const FrameBufferInfo& frame, u32 delta, i32 extra, u32 limitMs,
                                  u32 now) const {
    const u32 dueAt = frame.m_captureStamp + delta + static_cast<u32>(extra) - m_play.m_beforeHand;
    // The first test guards the subtraction. Due at 1450, a frame checked at 1400 would otherwise
    // give 4294967246 and look long overdue; at 1600 it is 150 late, which is past a limit of 100.
    return !seqNewer(dueAt, now) && now - dueAt > limitMs;
}

void JitterBuffer::updateLastOut(const FrameBufferInfo& info) {
    const Lock lock(m_lock);
    const u32 lastId = m_play.m_lastOut.m_frameId;
    // Any frame is accepted while none is recorded; afterwards a frame with an older or equal id
    // is ignored, so 98 after 100 leaves 100.
    if (lastId == FrameBufferInfo::kUnset || !seqNotOlder(lastId, info.m_frameId)) {
        m_play.m_lastOut = info;
    }
}

void JitterBuffer::setLastDecodedFrameId(u32 frameId) {
    const Lock lock(m_lock);
    advanceTo(m_play.m_lastDecodedFrameId, frameId);
}

u32 JitterBuffer::getNormalQueueSize() const {
    const Lock lock(m_lock);
    return m_normalQueue.size();
}

u32 JitterBuffer::getBufferPlayTime(u32 /*now*/) const {
    const Lock lock(m_lock);
    if (m_normalQueue.empty()) {
        return 0;
    }
    const u32 first = m_normalQueue.front().m_captureStamp;
    const u32 last = m_normalQueue.back().m_captureStamp;
    // The span leaves out the last frame's own duration: five frames 40 ms apart give 160. If the
    // front seems newer than the back, the span would wrap and the count stands in, 12 frames
    // giving 600.
    return seqNewer(first, last) ? m_normalQueue.size() * kAssumedFrameDurationMs : last - first;
}

JitterBufferInfo JitterBuffer::getJitterBufferInfo(u32 now) const {
    // One lock spans all the fields, so they belong to the same moment. The last is a signed
    // margin: a delta of 480 against a largest transit of 520 gives -40.
    const Lock lock(m_lock);
    return {
        .m_decodeDelta = m_play.m_decodeDelta,
        .m_bufferPlayTime = getBufferPlayTime(now),
        .m_fastDecodeDelta = m_play.m_fastDecodeDelta,
        .m_maxJitterMinGate = m_maxJitterMinGate,
        .m_firstFastCapStamp = getFirstFastCaptureStamp(),
        .m_lastFastCapStamp = getLastFastCaptureStamp(),
        .m_firstSyncDone = m_play.m_firstSyncDone,
        .m_smoothIncreasing = isSmoothIncreasing(),
        .m_fastMode = m_play.m_fastMode,
        .m_deltaOverMaxTransit = static_cast<i32>(m_play.m_decodeDelta - m_window.getLargest()),
    };
}

void JitterBuffer::setPartnerInfo(const JitterBufferInfo& info) {
    const Lock lock(m_lock);
    // A copy, as old as the last call; reading it needs this buffer's lock but not the partner's.
    m_play.m_partner = info;
}

void JitterBuffer::setUpdateParterInfoStatus(bool needsUpdate) {
    const Lock lock(m_lock);
    // Returning early keeps repeated calls out of the log.
    if (m_play.m_partnerNeedsUpdate == needsUpdate) {
        return;
    }
    logMessage(kLogInfo, "%s %u %llu setUpdateParterInfoStatus %s", m_tag, m_appId, m_uid,
               boolText(needsUpdate));
    m_play.m_partnerNeedsUpdate = needsUpdate;
}

void JitterBuffer::setFirstSyncDone(bool done) {
    const Lock lock(m_lock);
    m_play.m_firstSyncDone = done;
}

void JitterBuffer::setFirstFrame(u32 frameId, u32 captureStamp) {
    const Lock lock(m_lock);
    m_play.m_firstFrameId = frameId;
    m_play.m_firstFrameStamp = captureStamp;
}

}  // namespace VXMediaTrans
