/*
 * Schedules the repeated requests for missing packets. Each packet has a record that waits in
 * m_schedule by due time; onTick takes the due ones, routes them through request to a send queue,
 * and puts them back with a fresh interval unless they are given up. Round-trip probes, reports
 * from the server and the needs of the decoder shift due times in between. A due time follows from
 * m_lastTime and m_interval, so a record is taken out before these change and inserted again
 * afterwards. Work on the schedule is done under m_lock, which the private helpers expect to be
 * held.
 */
#include "video/downlink/resend/resend_req_helper.h"

#include <algorithm>
#include <limits>
#include <string>

#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/stats/rtt_estimator.h"
#include "foundation/text/text_utils.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/resend/tracking_limit.h"
#include "video/downlink/stream_manager.h"
#include "video/link/video_proxy_config.h"

namespace VXMediaTrans {
namespace {

/// A packet is never given up after so few requests.
constexpr u32 kGuaranteedRequests = 4;
/// A request is held back no longer than this, and only with this much time to spare.
constexpr u32 kHoldBackMs = 600;

// The requests that decoding needs are spread out, so that they do not leave in one burst.
constexpr u32 kFirstAdvancedWaitMs = 10;
constexpr u32 kAdvancedWaitStepMs = 6;
// Together with the waits above, the first request is due after 10 ms, the second after 16 ms and
// the sixteenth, the last, after 100 ms.
constexpr u32 kMaxAdvancedRequests = 16;

void countRequest(ResendRecord& record) {
    // Stops at 255. A wrap to 0 would make the packet look as if it had never been requested,
    // which onDownlinkRtt and advanceFirstRequest test for.
    if (record.m_times < std::numeric_limits<u8>::max()) {
        ++record.m_times;
    }
}

}  // namespace

void ResendReqHelper::add(u32 seq, u32 firstRto, bool fastAccess, u32 now) {
    ResendSchedule::Record record = ObjectPool<ResendRecord>::acquire();
    record->m_seq = seq;
    record->m_firstTime = now;
    record->m_lossTime = now;
    record->m_aliveStart = now;
    // No request has gone out yet; the time is set so that the first one falls due `firstRto` from
    // now.
    record->m_lastTime = now;
    record->m_interval = firstRto;
    record->m_fastAccess = fastAccess;

    const std::lock_guard lock(m_lock);
    m_schedule.insert(std::move(record));
    // The record due soonest makes room, which may be the one just added, and the receiver is told
    // that it is no longer pursued.
    if (m_schedule.size() > kMaxTrackedSeqs) {
        m_receiver.cancelResend(m_schedule.take(m_schedule.front()->m_seq)->m_seq);
    }
}

void ResendReqHelper::removeSeq(u32 seq) {
    const std::lock_guard lock(m_lock);
    m_schedule.take(seq);
}

void ResendReqHelper::clear() {
    const std::lock_guard lock(m_lock);
    m_lastProbeTime = 0;
    m_schedule.takeAll();
}

void ResendReqHelper::setResendTimes(u32 times) {
    // isTooEarly uses the sum as the number of RTOs that must still fit in before the deadline.
    m_rtoMultiplier = std::max(kMinResendTimes, times) + kSpareResendTimes;
}

void ResendReqHelper::onTick(u32 now) {
    const u32 maxPushed = m_receiver.getMaxPushedSeq();
    // Records to be kept are set aside until the loop ends. Put back at once, a record with an
    // interval of 0 would be due again immediately and the loop would not end.
    std::vector<ResendSchedule::Record> waitingAgain;

    const std::lock_guard lock(m_lock);
    while (const ResendRecord* next = m_schedule.front()) {
        // A packet that playback has passed is cancelled even before it is due, but only once its
        // record reaches the front.
        const bool isPassed = maxPushed != 0 && seqNotOlder(maxPushed, next->m_seq);
        if (!isPassed && seqNewer(next->dueTime(), now)) {
            break;
        }
        ResendSchedule::Record record = m_schedule.take(next->m_seq);
        if (isPassed) {
            m_receiver.cancelResend(record->m_seq);
            continue;
        }
        request(*record, now);
        // Checked after the request, so a record that is dropped here has had its last try.
        if (isGivenUp(*record, now)) {
            m_receiver.getLossTracker().addExceedResendAlive();
            continue;
        }
        record->m_lastTime = now;
        record->m_interval = m_receiver.getResendRto();
        // Lets onDownlinkRtt shorten the new wait once more.
        record->m_pulledIn = false;
        waitingAgain.push_back(std::move(record));
    }
    for (ResendSchedule::Record& record : waitingAgain) {
        m_schedule.insert(std::move(record));
    }
}

bool ResendReqHelper::isGivenUp(const ResendRecord& record, u32 now) const {
    // Takes at least five counted requests as well as the long timeout. request restarts
    // m_aliveStart whenever it holds a packet back or finds that the server was not known to have
    // it, so such waiting does not use up the time. The order test keeps the unsigned difference
    // from wrapping.
    return record.m_times > kGuaranteedRequests && seqNewer(now, record.m_aliveStart) &&
           now - record.m_aliveStart > m_receiver.getRttEstimator().getLongTimeout() &&
           !m_receiver.getProxyConfig().ignoreResendAlive();
}

void ResendReqHelper::request(ResendRecord& record, u32 now) {
    // Fast-access packets skip both the hold-back and the question whether the server has the
    // packet.
    if (record.m_fastAccess) {
        pushFastAccessToResendQueue(record);
        return;
    }
    if (isTooEarly(record, now)) {
        record.m_aliveStart = now;
        // m_lastTime still holds the previous due cycle's time, since onTick updates it only after
        // this call. Nothing is added to m_times, and the record simply waits another interval.
        m_receiver.getLossTracker().onTooEarly(record.m_seq, now - record.m_lastTime);
        return;
    }
    // Once set, the flag stays with the record, and the lookup below is not repeated.
    if (!record.m_serverHasPacket) {
        record.m_aliveStart = now;
        const SeqFlagWindow& flags = m_receiver.getStreamManager().getSeqFlagWindow();
        if (!flags.hasFlags(record.m_seq, SeqFlag::kServerHas)) {
            m_receiver.getDownlinkResend().parkServerMissing(record);
            // The server's bitmaps no longer reach back to the packet, so no report of it will
            // come: ask for it at each due time, and the server answers once it has it. Not once
            // the server has said that it will not resend it, as a proxy that leaves the rest of a
            // group of pictures out for a short path does: asked for again and again, such packets
            // spent the requests that the budget allows, and the viewer, with none left, told the
            // proxy of no loss of the path.
            if (!m_receiver.getSeqRange().isBeyondStatusHorizon(record.m_seq) ||
                flags.hasFlags(record.m_seq, SeqFlag::kServerRejected)) {
                return;
            }
        } else {
            record.m_serverHasPacket = true;
        }
    }
    pushToResendQueue(record, now);
}

void ResendReqHelper::pushToResendQueue(ResendRecord& record, u32 now) {
    VideoDownlinkResend& sender = m_receiver.getDownlinkResend();
    const u32 timesBefore = record.m_times;
    // A push that the sender refuses is not counted, so the record does not move closer to being
    // given up.
    if (!sender.push(record.m_seq)) {
        return;
    }
    countRequest(record);
    // Doubling sticks: once it applies, each later request for the packet is queued twice. The
    // count from before this request is used, so the one just queued does not help to reach the
    // threshold.
    record.m_doubled = record.m_doubled || checkDoubleResend(record.m_lossTime, timesBefore, now);
    if (record.m_doubled && sender.push(record.m_seq)) {
        countRequest(record);
    }
}

void ResendReqHelper::pushFastAccessToResendQueue(ResendRecord& record) {
    // When the backlog comes over TCP nothing is requested here, yet the record stays in the
    // schedule.
    if (!m_receiver.isBacklogPushedOverTcp() &&
        m_receiver.getFastAccessResend().push(record.m_seq)) {
        countRequest(record);
    }
}

bool ResendReqHelper::checkDoubleResend(u32 lossTime, u32 times, u32 now) const {
    const VideoProxyConfig& config = m_receiver.getProxyConfig();
    if (config.bLimitDowninkDoubleResend()) {
        return false;
    }
    const u32 pending = seqNewer(now, lossTime) ? now - lossTime : 0;
    const u32 alive = m_receiver.getResendAlive();
    // Widened to 64 bits so that doubling cannot overflow. With a lifetime of 600 ms, half is over
    // from 300 ms on.
    const bool isHalfOver = 2 * u64{pending} >= alive;
    if (config.bEnhanceDoubleResend()) {
        return isHalfOver || times >= config.doubleResendTimesThreshold();
    }
    // Without the enhanced mode, two earlier requests are needed too, and doubling begins only
    // between half and the whole of the lifetime: with 600 ms, from 300 to 600 ms after the loss.
    return times > 1 && pending <= alive && isHalfOver;
}

bool ResendReqHelper::isTooEarly(const ResendRecord& record, u32 now) const {
    if (!m_receiver.getProxyConfig().bLimitFirstDownlinkResend()) {
        return false;
    }
    const u64 rto = m_receiver.getRttEstimator().getRto();
    const u32 limit = std::min(kHoldBackMs, m_receiver.getResendAlive() / 2);
    // Holding back ends once another RTO would reach the limit. With a lifetime of 800 ms the
    // limit is 400, so at an RTO of 100 ms a packet is no longer held from 300 ms after its loss.
    if (seqNewer(now, record.m_lossTime) && now - record.m_lossTime + rto >= limit) {
        return false;
    }
    const std::optional<u32> remain = m_receiver.getSeqIndexMap().getRemainToDeadline(
        record.m_seq, m_receiver.getStreamManager().getVideoStreamHolder(), now);
    // An unknown deadline never holds a request back. If m_rtoMultiplier is 8 and the RTO 100 ms,
    // more than 1400 ms must remain.
    return remain && m_rtoMultiplier * rto + kHoldBackMs < *remain;
}

void ResendReqHelper::onDownlinkRtt(u32 sendTime, u32 now) {
    const std::lock_guard lock(m_lock);
    // A probe that was sent no later than the last one used brings nothing new and is ignored.
    if (!advanceTo(m_lastProbeTime, sendTime)) {
        return;
    }
    const u32 rto = m_receiver.getResendRto();
    const u32 latestDueTime = now + m_receiver.getRttEstimator().getRttVarTerm();
    // Changing intervals alters the order, so the schedule is emptied and rebuilt. Records that
    // were never requested go back unchanged.
    for (ResendSchedule::Record& record : m_schedule.takeAll()) {
        const bool wasRequested = record->m_times != 0;
        if (wasRequested && seqNotOlder(record->m_lastTime, sendTime)) {
            record->m_interval = rto;
        } else if (wasRequested && !record->m_pulledIn &&
                   seqNewer(record->dueTime(), latestDueTime)) {
            // The probe left after this request and is back already, so the answer to the request
            // is due as well, and only the variance term is still allowed for. A request at 1000
            // with an interval of 300, a probe sent at 1050 and back at 1150, and a term of 40
            // give a due time of 1190, hence an interval of 190.
            record->m_interval = latestDueTime - record->m_lastTime;
            record->m_pulledIn = true;
        }
        m_schedule.insert(std::move(record));
    }
}

void ResendReqHelper::onServerReceived(u32 seq, u32 rto, u32 times, u32 now) {
    const std::lock_guard lock(m_lock);
    // A packet without a record is ignored. Otherwise the count is replaced by the caller's, the
    // time to live starts afresh, and the next request falls due one `rto` from now.
    if (ResendSchedule::Record record = m_schedule.take(seq)) {
        record->m_serverHasPacket = true;
        record->m_aliveStart = now;
        record->m_times = static_cast<u8>(std::min<u32>(times, std::numeric_limits<u8>::max()));
        record->m_lastTime = now;
        record->m_interval = rto;
        m_schedule.insert(std::move(record));
    }
}

u32 ResendReqHelper::addDecodeRequireResend(u32 start, u32 target, u32 previousTarget, u32 now) {
    StreamManager& stream = m_receiver.getStreamManager();
    // Caps the walk, however far the target lies ahead.
    const u32 end = start + std::min(target - start, kMaxVideoSeqWalk);
    std::string advanced;
    u32 count = 0;

    const std::lock_guard lock(m_lock);
    for (u32 seq = start + kVideoSeqStep; seqNewer(end, seq); seq += kVideoSeqStep) {
        // `count` grows only when a request was really moved, so received packets and those due
        // soon enough leave no holes in the spacing.
        if (stream.getSeqFlagWindow().hasFlags(seq, SeqFlag::kReceived) ||
            !advanceFirstRequest(seq, kFirstAdvancedWaitMs + count * kAdvancedWaitStepMs, now)) {
            continue;
        }
        advanced += std::to_string(seq) + ' ';
        if (++count == kMaxAdvancedRequests) {
            logMessage(kLogInfo, "%s %u %llu too many decode require packets %u %u %u",
                       LogTag::kVDLRS, stream.getAppId(), stream.getSpeakerUid(), start,
                       previousTarget, target);
            break;
        }
    }
    if (count != 0) {
        const std::string text =
            formatText("$ %u, %u, %u, %u, %s", target, m_receiver.getSeqRange().getMaxSeq(), start,
                       previousTarget, advanced.c_str());
        logMessage(kLogInfo, "%s %u %llu add decode require resend %s %u", LogTag::kVDLRS,
                   stream.getAppId(), stream.getSpeakerUid(), text.c_str(), now);
    }
    return count;
}

bool ResendReqHelper::advanceFirstRequest(u32 seq, u32 waitMs, u32 now) {
    const ResendRecord* waiting = m_schedule.find(seq);
    // Only a first request is moved, and only to an earlier time. With a wait of 16 ms, one due in
    // 50 ms moves up, while one due in 12 ms stays.
    if (waiting == nullptr || waiting->m_times != 0 ||
        !seqNewer(waiting->dueTime(), now + waitMs)) {
        return false;
    }
    ResendSchedule::Record record = m_schedule.take(seq);
    // Marks the start of the new wait, not a request; m_times stays 0.
    record->m_lastTime = now;
    record->m_interval = waitMs;
    m_schedule.insert(std::move(record));
    return true;
}

}  // namespace VXMediaTrans
