/*
 * Pulls a given range of video packets in small, paced batches, or stands by in push state when no
 * range is known. `start` chooses the mode, repeated calls of `checkFastAccess` send the batches,
 * and `onSeqReceived` removes arrivals from the outstanding set, whose size steers the pace.
 * `finish` moves to the normal state, in which `start` is refused until `reset`. The fast access
 * interval has to be set before `start`, since the first send interval is derived from it and both
 * `finish` and `reset` clear it.
 */
#include "video/downlink/receiver/fast_access_handler.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/stats/rtt_estimator.h"
#include "protocol/messages/stream_data.h"
#include "video/downlink/downlink_context.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/stream_manager.h"
#include "video/link/video_proxy_config.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kVideoFastAccess;

constexpr std::size_t kBatchSize = 20;
constexpr u32 kMinSendIntervalMs = 5;
constexpr u32 kMaxSendIntervalMs = 5000;
/// However long the interval has grown, a batch waits no longer than this.
constexpr u32 kMaxPauseMs = 35;
/// The first interval is so many times the play-out delay, divided by the packets to pull.
constexpr u32 kFirstIntervalFactor = 4;
/// Pulling pauses while more packets than this, and than a tenth of the range, are outstanding.
constexpr std::size_t kMaxOutstanding = 250;
constexpr u32 kOutstandingRangeDivisor = 10;
// Measured in sequence numbers from the start of the range, not in packets.
constexpr u32 kSeqsPerLogLine = 120;

// Takes 64 bits so that a product or sum of two u32 values cannot wrap before it is clamped.
u32 clampInterval(u64 intervalMs) {
    return static_cast<u32>(std::clamp<u64>(intervalMs, kMinSendIntervalMs, kMaxSendIntervalMs));
}

}  // namespace

// True only when a pull has begun; push mode and every refusal give false. A second call during a
// pull or push is refused as well and leaves the running one untouched.
bool FastAccessHandler::start(u32 firstSeq, u32 lastSeq) {
    const StreamManager& stream = m_receiver.getStreamManager();
    const std::lock_guard lock(m_lock);
    const State state = m_state;
    if (state == State::kNormal) {
        logMessage(kLogInfo, "%s %u %llu already in normal state, streamid=%llu, seq [%u,%u]", kTag,
                   stream.getAppId(), stream.getSpeakerUid(), stream.getStreamId(), firstSeq,
                   lastSeq);
        return false;
    }
    if (state != State::kIdle || !isPullableRange(firstSeq, lastSeq)) {
        logMessage(kLogInfo, "%s %u %llu error, state=%u, beginseq=%u, endseq=%u, streamid=%llu",
                   kTag, stream.getAppId(), stream.getSpeakerUid(), static_cast<u32>(state),
                   firstSeq, lastSeq, stream.getStreamId());
        return false;
    }
    // One known end is enough for pull mode; push needs both to be unknown.
    m_isPullMode = firstSeq != kUnknownSeq || lastSeq != kUnknownSeq;
    if (m_isPullMode) {
        startPull(firstSeq, lastSeq);
        return true;
    }
    logMessage(kLogInfo, "%s %u %llu push state, streamid=%llu, beginPkgSeq=%u, endPkgSeq=%u", kTag,
               stream.getAppId(), stream.getSpeakerUid(), stream.getStreamId(), firstSeq, lastSeq);
    m_state = State::kPush;
    return false;
}

void FastAccessHandler::startPull(u32 firstSeq, u32 lastSeq) {
    // For example, an interval of 500 ms and 100 packets give 500 * 4 / 100 = 20 ms between
    // batches, while 1000 packets give 2 ms, raised to 5. An empty range must not reach the
    // division and gets the minimum too.
    const u32 packets = (lastSeq - firstSeq) / kVideoSeqStep;
    m_sendInterval = clampInterval(
        packets == 0 ? 0 : u64{m_fastAccessInterval} * kFirstIntervalFactor / packets);
    m_curPkgSeq = firstSeq;
    m_beginPkgSeq = firstSeq;
    m_endPkgSeq = lastSeq;
    m_hasRange = true;
    // Set last, because `getPullEndSeq` reads the state without the lock and must find the new end
    // once it sees a pull.
    m_state = State::kPull;

    const StreamManager& stream = m_receiver.getStreamManager();
    logMessage(kLogInfo,
               "%s %u %llu pull state, beginseq=%u, endseq=%u(%u), streamid=%llu, sendInterval=%u, "
               "fastaccInterval=%u",
               kTag, stream.getAppId(), stream.getSpeakerUid(), firstSeq, lastSeq, packets,
               stream.getStreamId(), m_sendInterval, m_fastAccessInterval);
}

// The batch is put together under the lock but sent after it is released, so the network call does
// not hold up `onSeqReceived`.
void FastAccessHandler::checkFastAccess(u32 now) {
    PPullStreamData pull;
    {
        const std::lock_guard lock(m_lock);
        if (m_state != State::kPull || !checkFlowCtrl(now)) {
            return;
        }
        const u32 rto =
            std::max(m_receiver.getResendRto(), m_receiver.getProxyConfig().fastAccessMinRto());
        // Runs before the batch is taken, so the pace is judged by what earlier batches still have
        // outstanding.
        adjustSendInterval(rto, now);
        pull.m_seqNums = takeBatch(rto, now);
        // Also set when the batch is empty, which is the case once the whole range has been
        // requested. The state stays at pull until `finish`.
        m_lastReqTimestamp = now;
    }
    if (!pull.m_seqNums.empty()) {
        pull.m_streamGroupId = m_receiver.getRequestGroupId();
        pull.m_uid = downlink::user().getUid();
        downlink::links().send(pull);
    }
}

bool FastAccessHandler::checkFlowCtrl(u32 now) const {
    // A range of 4000 sequence numbers allows 400 outstanding packets, one of 1000 falls back to
    // 250. The check precedes the batch, so the set may exceed the limit by up to one batch.
    const std::size_t outstandingLimit = std::max<std::size_t>(
        kMaxOutstanding, (m_endPkgSeq - m_beginPkgSeq) / kOutstandingRangeDivisor);
    return now - m_lastReqTimestamp > std::min(m_sendInterval, kMaxPauseMs) &&
           m_expRecvPkgSeqs.size() <= outstandingLimit;
}

// The first call only starts the clock. After that the interval changes at most once per smoothed
// round trip, as the effect of a new pace cannot show any sooner.
void FastAccessHandler::adjustSendInterval(u32 rto, u32 now) {
    if (m_lastStepTime == 0) {
        m_lastStepTime = now;
        return;
    }
    const VideoProxyConfig& config = m_receiver.getProxyConfig();
    const u32 low = config.increaseEndPoint();
    const u32 high = config.decreaseStartPoint();
    const auto outstanding = static_cast<u32>(m_expRecvPkgSeqs.size());
    // Strictly between the two points the pace is kept. With points 50 and 200, 120 outstanding
    // packets change nothing, 200 lengthen the interval and 50 shorten it.
    if (now - m_lastStepTime < m_receiver.getRttEstimator().getSrtt() ||
        (low < outstanding && outstanding < high)) {
        return;
    }
    const u32 step = config.changeStep();
    const u32 oldInterval = m_sendInterval;
    if (outstanding > low) {
        m_sendInterval = clampInterval(u64{oldInterval} + step);
    } else if (step < oldInterval) {
        m_sendInterval = clampInterval(oldInterval - step);
    }
    m_lastStepTime = now;
    if (m_sendInterval != oldInterval) {
        const u32 begin = m_beginPkgSeq;
        const u32 end = m_endPkgSeq;
        logMessage(kLogInfo,
                   "%s %u expSize=%u, changeStep=%u, rto=%u, sendInterval=%u->%u, seq [%u,%u] "
                   "m_curPkgSeq %u %u, increaseEndPoint %u decreaseStartPoint %u now=%u",
                   kTag, m_receiver.getStreamManager().getAppId(), outstanding, step, rto,
                   oldInterval, m_sendInterval, begin, end, m_curPkgSeq,
                   (end - begin) / kVideoSeqStep, low, high, now);
    }
}

std::set<u32> FastAccessHandler::takeBatch(u32 rto, u32 now) {
    // What the server pushes by itself is no answer to the pull, and so no measure of the RTT.
    const bool isTimed = !m_receiver.isBacklogPushedOverTcp();
    std::set<u32> batch;
    // `m_curPkgSeq` only moves forward during a pull, so each number is taken once and the next
    // batch goes on where this one stopped.
    while (batch.size() < kBatchSize && isExpected(m_curPkgSeq)) {
        const u32 seq = m_curPkgSeq;
        m_curPkgSeq += kVideoSeqStep;
        batch.insert(seq);
        m_expRecvPkgSeqs.insert(seq);
        if (isTimed) {
            m_receiver.getDownlinkSeqInfo().markFastAccessStamp(seq, now);
        }
        m_receiver.addResendRequest(seq, rto, /*fastAccess=*/true, now);
        if ((m_curPkgSeq - m_beginPkgSeq) % kSeqsPerLogLine == 0) {
            logMessage(kLogInfo,
                       "%s checkFastAccess pkgSeq:%u rto:%u now:%u  m_beginPkgSeq: %u  "
                       "m_endPkgSeq: %u reqSeqSet.size: %u",
                       kTag, seq, rto, now, m_beginPkgSeq.load(), m_endPkgSeq.load(),
                       static_cast<u32>(batch.size()));
        }
    }
    return batch;
}

void FastAccessHandler::onSeqReceived(u32 seq) {
    // Tested before locking, so packets outside the range never wait for the lock. The count
    // includes repeated packets and can therefore exceed the number requested.
    if (inPullRange(seq)) {
        const std::lock_guard lock(m_lock);
        ++m_recvCount;
        m_expRecvPkgSeqs.erase(seq);
    }
}

void FastAccessHandler::finish() {
    const std::lock_guard lock(m_lock);
    // Swapping the state makes a repeated call harmless and keeps the old state for the log. That
    // line has to come before `clearPull`, which zeroes the position and the count it prints.
    const State state = m_state.exchange(State::kNormal);
    if (state == State::kNormal) {
        return;
    }
    const StreamManager& stream = m_receiver.getStreamManager();
    logMessage(kLogInfo,
               "%s %u %llu fast access finished, state=%u, seq [%u,%u] cur %u, streamid=%llu, "
               "recvCnt=%u",
               kTag, stream.getAppId(), stream.getSpeakerUid(), static_cast<u32>(state),
               m_beginPkgSeq.load(), m_endPkgSeq.load(), m_curPkgSeq, stream.getStreamId(),
               m_recvCount);
    clearPull();
}

void FastAccessHandler::reset() {
    const std::lock_guard lock(m_lock);
    m_state = State::kIdle;
    clearPull();
}

// Expects the caller to hold the lock. The range itself and `m_hasRange` stay, so `isExpected`
// goes on answering for the last range.
void FastAccessHandler::clearPull() {
    m_expRecvPkgSeqs.clear();
    m_curPkgSeq = 0;
    m_lastReqTimestamp = 0;
    m_lastStepTime = 0;
    m_fastAccessInterval = 0;
    m_recvCount = 0;
}

// Used by the next `startPull` only; a running pull keeps its pace.
void FastAccessHandler::setFastAccessInterval(u32 intervalMs) {
    const std::lock_guard lock(m_lock);
    m_fastAccessInterval = intervalMs;
}

bool FastAccessHandler::isExpected(u32 seq) const {
    return m_hasRange && isSeqInRange(seq, m_beginPkgSeq, m_endPkgSeq);
}

std::optional<u32> FastAccessHandler::getPullEndSeq() const {
    return m_state == State::kPull ? std::optional(m_endPkgSeq.load()) : std::nullopt;
}

}  // namespace VXMediaTrans
