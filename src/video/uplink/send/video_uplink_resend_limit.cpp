/*
 * Decides when an unacknowledged video packet is sent again and when it is given up. addRecord()
 * starts a timer; onSendCycle() takes the timers that have run out and, where the budgets allow,
 * queues the resend with the sender. Round-trip samples reach onRtt(), which adapts the longest
 * hold time and the timers of that link. They all work on m_records, ordered by due time, so the
 * first record is the next to run out. The one-second window rolls in onSendCycle(), while the
 * total window moves on when the owner calls rollTotal().
 */
#include "video/uplink/send/video_uplink_resend_limit.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/sequence.h"
#include "stats/video/video_link_window_statics.h"
#include "stats/video/video_recv_statics.h"
#include "video/uplink/uplink_context.h"
#include "video/uplink/video_publisher.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kSecondRollMs = 50;
constexpr u32 kSecondsPerTotal = 20;
/// So many resends of a packet are not held to the budget of a second.
constexpr u32 kFreeResends = 2;
/// A packet is given up only after more resends than this.
constexpr u32 kMinResends = 4;

// Saturates, since a plain cast of 256 would give 0 and the packet would look as if it had not
// been resent.
u8 toTimes(u32 count) {
    return static_cast<u8>(std::min(count, 255U));
}

}  // namespace

// seqNewer() keeps the order right when the tick count wraps. The sequence number breaks ties,
// because a set keeps just one of two equal records.
bool VideoUplinkResendLimit::DueEarlier::operator()(const ResendRecord& a,
                                                    const ResendRecord& b) const {
    return a.dueTime() != b.dueTime() ? seqNewer(b.dueTime(), a.dueTime())
                                      : seqNewer(b.m_seq, a.m_seq);
}

void VideoUplinkResendLimit::addRecord(u32 seq, u32 firstSendTime, u32 count, u32 now, u32 linkId) {
    if (reachActiveResendLimit(seq, firstSendTime, count, now)) {
        return;
    }
    const VideoLinkManager& links = uplink::links();
    m_records.insert({
        .m_seq = seq,
        .m_firstTime = firstSendTime,
        .m_lastTime = now,
        .m_interval = count > 0 ? links.getLinkRto2(linkId) : links.getLinkRto(linkId),
        .m_linkId = linkId,
        .m_times = toTimes(count),
    });
    // Above the cap the record due soonest goes, which may be the one just inserted. Its packet
    // then has no timer here.
    if (m_records.size() > uplink::kMaxHeldPackets) {
        m_records.erase(m_records.begin());
        m_sender.getPublisher().getUploadStatics().onSendDropped();
    }
}

void VideoUplinkResendLimit::onSendCycle(u32 now) {
    if (m_lastRollTime == 0) {
        m_lastRollTime = now;
    } else if (now - m_lastRollTime >= kSecondRollMs) {
        m_secondWindow.roll();
        m_lastRollTime = now;
    }
    processDue(now);
}

void VideoUplinkResendLimit::processDue(u32 now) {
    // Rearmed records wait in a second set, so that one with a very short new interval is not
    // taken twice in one pass. Both sets draw on m_recordNodes, because nodes may move only
    // between sets with equal allocators.
    Records rearmed(&m_recordNodes);
    while (!m_records.empty() && !seqNewer(m_records.begin()->dueTime(), now)) {
        auto node = m_records.extract(m_records.begin());
        ResendRecord& record = node.value();
        if (onDue(record, now)) {
            record.m_lastTime = now;
            record.m_interval = uplink::links().getLinkRto2(record.m_linkId);
            // A resend that the budget refused counts as a try too.
            record.m_times = toTimes(record.m_times + 1U);
            record.m_pulledIn = false;
            rearmed.insert(std::move(node));
        }
    }
    m_records.merge(rearmed);
}

bool VideoUplinkResendLimit::onDue(const ResendRecord& record, u32 now) {
    if (!m_sender.isInSendMap(record.m_seq)) {
        return false;
    }
    // Behind a flow queue the resend may wait long, so its timer starts only when it has left.
    const VideoPublisher& publisher = m_sender.getPublisher();
    const bool isBehindQueue = publisher.getPublishSwitch94() || publisher.getFlowCtrlMode();
    const bool isAllowed = checkBudget(record.m_times);
    // Asked even when the budget refuses, so that a packet can also be given up without another
    // resend. The resend at hand is counted in: m_times 4 is passed as 5.
    const bool isLast =
        reachActiveResendLimit(record.m_seq, record.m_firstTime, record.m_times + 1U, now);
    if (!isAllowed) {
        return !isLast;
    }
    m_sender.queueResend(record.m_seq, record.m_times, isBehindQueue && !isLast, now);
    m_totalWindow.add(1);
    m_secondWindow.add(1);
    return !isLast && !isBehindQueue;
}

// The total budget binds each resend, the budget of a second spares the first two. With
// m_totalLimit 2000 a second allows 100: once 100 are in the window, count 1 still passes and
// count 2 is refused. A total limit of 0, the value before setTotalLimit(), refuses everything.
bool VideoUplinkResendLimit::checkBudget(u32 count) {
    const u32 appId = m_sender.getPublisher().getAppId();
    if (const u64 total = m_totalWindow.total(); total >= m_totalLimit) {
        if (m_refusalLogs.pass()) {
            logMessage(kLogInfo, "%s %u reach uplink resend total limit %u %llu", LogTag::kVULRS,
                       appId, m_totalLimit, total);
        }
        return false;
    }
    const u32 secondLimit = m_totalLimit / kSecondsPerTotal;
    const u64 lastSecond = m_secondWindow.total();
    if (count < kFreeResends || lastSecond < secondLimit) {
        return true;
    }
    if (m_refusalLogs.pass()) {
        logMessage(kLogInfo, "%s %u reach uplink resend 1 sec limit %u %llu", LogTag::kVULRS, appId,
                   secondLimit, lastSecond);
    }
    return false;
}

// Both bounds must be passed: with m_maxHoldTime 4000, a fifth resend goes on at 4000 ms and ends
// at 4001. A true result also adds to the statistics, so ask once per decision.
bool VideoUplinkResendLimit::reachActiveResendLimit(u32 seq, u32 firstSendTime, u32 count,
                                                    u32 now) {
    if (count <= kMinResends || stampSpan(firstSendTime, now) <= m_maxHoldTime) {
        return false;
    }
    VideoPublisher& publisher = m_sender.getPublisher();
    publisher.getUploadStatics().onResendDropped();
    publisher.getRecvStatics().addResendLimitReached();
    if (m_giveUpLogs.pass()) {
        logMessage(kLogInfo, "%s %u video reach active resend limit, seq %u, times %u, %u %u %u",
                   LogTag::kVULRS, publisher.getAppId(), seq, count, m_maxHoldTime, firstSendTime,
                   now);
    }
    return true;
}

u32 VideoUplinkResendLimit::maxHoldTime() const {
    const VideoPublisher& publisher = m_sender.getPublisher();
    u32 resends = kMinResends;
    if (publisher.getProxyConfig().bCalcResendTimesForUpload()) {
        resends = std::max(resends, publisher.getLinkWindowStatics().getResendTimes(
                                        m_sender.getResendTimesLimit()));
    }
    const u32 latest = std::max(kMinHoldTimeMs, uplink::links().getAverageRto2() * resends);
    // Moves an eighth of the way to the latest value: from 4000 towards 6000 gives 4250. As
    // neither input is below kMinHoldTimeMs, the result is not either.
    return (m_maxHoldTime * 7 + latest) / 8;
}

void VideoUplinkResendLimit::onRtt(u32 sendTime, u32 rttMs, u32 linkId) {
    // Comes first, so that the hold time and the new timers already reckon with this sample.
    uplink::links().updateLinkRto(rttMs, linkId);
    m_maxHoldTime = maxHoldTime();
    if (advanceTo(m_lastRttSampleTime, sendTime)) {
        reschedule(sendTime + rttMs, linkId);
    }
}

// A packet sent before the one just acknowledged is probably lost, so its timer is pulled in.
void VideoUplinkResendLimit::reschedule(u32 now, u32 linkId) {
    const VideoLinkManager& links = uplink::links();
    const u32 timeouts[] = {links.getLinkRto(linkId), links.getLinkRto2(linkId)};
    const u32 bounds[] = {links.calcLinkRto(linkId), links.calcLinkRto2(linkId)};

    Records rescheduled(&m_recordNodes);
    while (!m_records.empty()) {
        auto node = m_records.extract(m_records.begin());
        if (ResendRecord& record = node.value(); record.m_linkId == linkId) {
            const std::size_t kind = record.m_times > 0 ? 1 : 0;
            if (seqNotOlder(record.m_lastTime, m_lastRttSampleTime)) {
                record.m_interval = timeouts[kind];
            } else if (!record.m_pulledIn && seqNewer(record.dueTime(), now + bounds[kind])) {
                // The interval counts from m_lastTime: last sent at 700, now 1000 and a bound of
                // 80 make it 380.
                record.m_interval = now + bounds[kind] - record.m_lastTime;
                record.m_pulledIn = true;
            } else {
                record.m_pulledIn = false;
            }
        }
        // Records mostly come out in their new order, so the end is a cheap hint; a wrong hint
        // costs time but not order.
        rescheduled.insert(rescheduled.end(), std::move(node));
    }
    m_records.swap(rescheduled);
}

// m_totalLimit and m_maxHoldTime stay as they are.
void VideoUplinkResendLimit::reset() {
    m_totalWindow.reset();
    m_secondWindow.reset();
    m_lastRttSampleTime = m_lastRollTime = 0;
    m_records.clear();
}

}  // namespace VXMediaTrans
