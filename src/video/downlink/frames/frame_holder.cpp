/*
 * Takes received frames through two stores. Raw frames wait while the jitter buffer decides when
 * they are due, and pending frames have been released and wait for the decoder. addFrame() fills
 * the first store, pullFrames() moves frames to the second, and the decoder's progress, reported
 * through the setLastDecoded methods, makes older arrivals be refused. For the frame ids kept
 * here, 0 means "none yet".
 */
#include "video/downlink/frames/frame_holder.h"

#include <string>

#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/text_utils.h"
#include "video/downlink/jitter/jitter_buffer.h"
#include "video/downlink/jitter/jitter_trace_logger.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kLogEveryNthPendingFrame = 300;
// Limits the ids in one log line, not the frames that are released.
constexpr std::size_t kMaxLoggedIds = 360;

/// Runs of consecutive ids, as in "[5, 7] [9, 9]".
std::string describeRuns(std::span<const u32> ids) {
    std::string text;
    // `last` runs to the end of a run, and ++last then starts the next one. For 5, 6, 7, 9 the
    // first round covers indexes 0 to 2 and the second starts at 3. The ids need to be ascending
    // for runs to be found.
    for (std::size_t first = 0, last = 0; first < ids.size(); first = ++last) {
        while (last + 1 < ids.size() && ids[last + 1] == ids[last] + 1) {
            ++last;
        }
        text += formatText("%s[%u, %u]", first == 0 ? "" : " ", ids[first], ids[last]);
    }
    return text;
}

/// Releases the frames and returns the first `maxIds` of their ids.
std::vector<u32> releaseAll(std::vector<AVFrame>& frames, std::size_t maxIds) {
    std::vector<u32> ids;
    for (AVFrame& frame : frames) {
        if (ids.size() < maxIds) {
            ids.push_back(frame.m_idx);
        }
        host::mediaEngine().releaseFrame(frame);
    }
    return ids;
}

bool isAudio(const AVFrame& frame) {
    return frame.m_mediaType == AVFrame::kAudio || frame.m_mediaType == AVFrame::kFlvAudio;
}

}  // namespace

FrameHolder::FrameHolder(const char* logTag, u64 streamId, u64 uid, u32 appId)
    : m_tag(logTag), m_appId(appId), m_uid(uid), m_streamId(streamId) {}

FrameHolder::~FrameHolder() = default;

void FrameHolder::reset() {
    const Lock lock(m_lock);
    // Forgets its frames together with the stores below, so that it cannot release an id that is
    // no longer held.
    m_jitterBuffer->reset();
    clearAllFrames();
    m_lastDecodedFrameId = 0;
    m_lastDecodedEndSeq = 0;
    m_lastDecodedEndSliceSeq = 0;
    m_newestReleasedId = 0;
    m_releasedSsrc = 0;
}

void FrameHolder::clearAllFrames() {
    logMessage(kLogInfo, "%s %u %llu clearAllFrames raw %u pending %u", m_tag, m_appId, m_uid,
               m_rawFrames.size(), m_pendingFrames.size());
    m_rawFrames.clearAll();
    m_pendingFrames.clearAll();
}

bool FrameHolder::addFrame(AVFrame& frame) {
    const Lock lock(m_lock);
    m_jitterBuffer->getTraceLogger().logRecvRaw(frame);
    onFrameArrive(frame);
    // The frame has to be among the raw frames before anything below runs, because both ways of
    // releasing it take it from there.
    if (!pushRaw(frame)) {
        return false;
    }
    m_jitterBuffer->onFrameArrived(frame);
    onRawFramePushed(frame, frame.m_recvStamp);

    // A newer frame has already been released, so waiting in the jitter buffer would gain nothing.
    // With 120 released, a late 118 goes straight to the pending frames.
    if (isBehindRelease(frame.m_idx, frame.m_ssrc)) {
        releaseLateFrame(frame);
    } else {
        m_jitterBuffer->insertFrame(frame);
    }
    return true;
}

bool FrameHolder::pushRaw(const AVFrame& frame) {
    // Checked first, so such audio counts neither as blocked nor as outdated and does not reach
    // the jitter buffer's timing.
    if (frame.m_bFastAccess && isAudio(frame) && VXUserInfo::instance()->isLowLatency()) {
        return false;
    }
    if (isFrameBlocked(frame.m_idx)) {
        onBlockedFrame();
        return false;
    }
    if (m_lastDecodedFrameId != 0 && seqNewer(m_lastDecodedFrameId, frame.m_idx)) {
        m_jitterBuffer->onFrameArrived(frame);  // Its lateness is what should lengthen the delay.
        onOutdatedFrame();
        return false;
    }
    if (!m_rawFrames.insert(frame)) {
        return false;
    }

    if (auto oldest = m_rawFrames.trimToLimit(getRawLimit())) {
        // The new frame was itself the one trimmed. It has not been given to the jitter buffer
        // yet, so there is nothing to erase there.
        if (oldest->m_idx == frame.m_idx) {
            return false;
        }
        m_jitterBuffer->eraseFrame(*oldest);
        onRawFrameDropped(*oldest);
    }
    return true;
}

bool FrameHolder::isBehindRelease(u32 frameId, u8 /*ssrc*/) const {
    return m_newestReleasedId != 0 && seqNewer(m_newestReleasedId, frameId);
}

// Builds the release that the jitter buffer would have produced and passes it to onReleased().
// m_newestReleasedId is already ahead and does not move, but the raw frames up to it are taken
// again, which picks up this one.
void FrameHolder::releaseLateFrame(const AVFrame& frame) {
    const u32 delta = frame.m_bFastAccess ? m_jitterBuffer->getFastEffectiveDelta()
                                          : m_jitterBuffer->getEffectiveDecodeDelta();
    auto info = FrameBufferInfo::of(frame);
    info.m_duration = FrameBufferInfo::kDefaultDurationMs;
    // A frame captured at 1000 with a delta of 300 is due at 1300, even if it arrived later than
    // that.
    info.m_decodeTime = frame.m_capStamp + delta;
    onReleased(info, frame.m_recvStamp);

    JitterTraceLogger& trace = m_jitterBuffer->getTraceLogger();
    trace.traceInFrame(frame.m_idx, frame.m_bFastAccess, frame.m_recvStamp);
    trace.logFrameOut(frame.m_idx, frame.m_bFastAccess, frame.m_recvStamp, frame.m_recvStamp);
}

void FrameHolder::pullFrames(u32 now) {
    const Lock lock(m_lock);
    // `info` is emptied after each round, so that no field of one release carries over into the
    // next.
    for (FrameBufferInfo info; m_jitterBuffer->pullFrame(info, now); info = {}) {
        onReleased(info, now);
    }
}

void FrameHolder::onReleased(const FrameBufferInfo& info, u32 now) {
    if (advanceTo(m_newestReleasedId, info.m_frameId)) {
        m_releasedSsrc = info.m_ssrc;
        m_jitterBuffer->updateLastOut(info);
    }
    // Takes all raw frames up to the newest release, not only the one in `info`. Releasing 12
    // while 10, 11 and 12 are held moves all three, with the same ready stamp.
    for (AVFrame& frame : m_rawFrames.takeUpTo(m_newestReleasedId)) {
        if (pushPendingFrame(frame, now, info.m_decodeTime)) {
            onPendingFramePushed(frame, now);
        }
        onPendingChanged();
    }
}

bool FrameHolder::pushPendingFrame(AVFrame& frame, u32 pendingStamp, u32 readyStamp) {
    frame.m_pendingStamp = pendingStamp;
    frame.m_readyStamp = readyStamp;
    if (frame.m_idx % kLogEveryNthPendingFrame == 0) {
        logMessage(kLogInfo, "%s %u %llu P2PCdn pushPendingFrame %u", m_tag, m_appId, m_uid,
                   frame.m_idx);
    }
    if (m_pendingFrames.insert(frame)) {
        return true;
    }
    logMessage(kLogInfo, "%s %u %llu duplicated pending frame %u", m_tag, m_appId, m_uid,
               frame.m_idx);
    // The frame has left the raw store and the pending store refused it, so nothing else here
    // would release it.
    host::mediaEngine().releaseFrame(frame);
    return false;
}

// Takes no lock itself. Both stores are emptied up to the decoded frame, but only pending frames
// are reported as ignored.
void FrameHolder::clearOutdatePending(u32 lastDecoded) {
    std::vector<AVFrame> pending = m_pendingFrames.takeUpTo(lastDecoded);
    std::vector<AVFrame> raw = m_rawFrames.takeUpTo(lastDecoded);
    if (pending.empty() && raw.empty()) {
        return;
    }
    for (const AVFrame& frame : pending) {
        // Has to come before releaseAll(), which gives the frames back to the media engine.
        onFrameReady(frame, Outcome::kIgnored, host::lastTickCount());
    }
    const std::vector<u32> pendingIds = releaseAll(pending, kMaxLoggedIds);
    // Both lists share one limit: after 300 pending ids at most 60 raw ids are logged.
    const std::vector<u32> rawIds = releaseAll(raw, kMaxLoggedIds - pendingIds.size());
    logMessage(kLogInfo, "%s %u %llu clear outdate pending %s raw %s lastdecoded:%u", m_tag,
               m_appId, m_uid, describeRuns(pendingIds).c_str(), describeRuns(rawIds).c_str(),
               lastDecoded);
}

void FrameHolder::dropStalePending(u32 maxWaitMs, u32 now) {
    // With `now` 5000 and a limit of 2000, frames that became pending before 3000 are taken.
    std::vector<AVFrame> stale = m_pendingFrames.takePendingBefore(now - maxWaitMs);
    if (stale.empty()) {
        return;
    }
    for (const AVFrame& frame : stale) {
        onFrameReady(frame, Outcome::kIgnored, now);
    }
    const std::vector<u32> ids = releaseAll(stale, kMaxLoggedIds);
    logMessage(kLogInfo, "%s %u %llu drop pending %s, undecodable for %u ms", m_tag, m_appId, m_uid,
               describeRuns(ids).c_str(), maxWaitMs);
}

void FrameHolder::deleteRawFrames(std::span<const u32> frameIds) {
    std::vector<u32> deleted;
    for (const u32 frameId : frameIds) {
        // Ids that are not held are skipped and stay out of the log.
        if (auto frame = m_rawFrames.take(frameId)) {
            onRawFrameDropped(*frame);
            deleted.push_back(frameId);
        }
    }
    if (!deleted.empty()) {
        logMessage(kLogInfo, "%s %u %llu delete raw frame:%s.", m_tag, m_appId, m_uid,
                   describeRuns(deleted).c_str());
    }
}

void FrameHolder::setLastDecodedFrameId(u32 frameId) {
    const Lock lock(m_lock);
    // The id only moves forward, and the jitter buffer hears of it only when it does. pushRaw()
    // refuses frames older than this one.
    if (advanceTo(m_lastDecodedFrameId, frameId)) {
        m_jitterBuffer->setLastDecodedFrameId(frameId);
    }
}

void FrameHolder::setLastDecodedEndSeq(u32 seq) {
    const Lock lock(m_lock);
    advanceTo(m_lastDecodedEndSeq, seq);
}

void FrameHolder::setLastDecodedEndSliceSeq(u64 sliceSeq) {
    const Lock lock(m_lock);
    if (sliceSeq > m_lastDecodedEndSliceSeq) {
        m_lastDecodedEndSliceSeq = sliceSeq;
    }
}

}  // namespace VXMediaTrans
