/*
 * Feeds the send queue from new requests and from parked ones whose packet the server now has, and
 * drains it on the tick into one message per sequence. The queue has its own lock, and no path
 * here holds the park lock while calling into it; keep it so, and the two cannot deadlock.
 */
#include "video/downlink/resend/video_downlink_resend.h"

#include <algorithm>
#include <limits>

#include "foundation/keep_last.h"
#include "foundation/resend_record.h"
#include "protocol/messages/stream_data.h"
#include "video/downlink/downlink_context.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/resend/tracking_limit.h"
#include "video/downlink/stream_manager.h"
#include "video/link/video_proxy_config.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kMaxParkCounts = 64;

}  // namespace

bool VideoDownlinkResend::push(u32 seq) {
    if (downlink::links().areAllUdpOff()) {
        return false;
    }
    m_queue.push(seq);
    return true;
}

void VideoDownlinkResend::onSeqReceived(u32 seq) {
    m_queue.remove(seq);
    const std::lock_guard lock(m_parkLock);
    m_lossTimeByParkedSeq.erase(seq);
    takeParkCount(seq);
}

void VideoDownlinkResend::parkServerMissing(ResendRecord& record) {
    const bool isBeyondHorizon = m_receiver.getSeqRange().isBeyondStatusHorizon(record.m_seq);

    const std::lock_guard lock(m_parkLock);
    // The first parking restarts the request count. A later one counts as a try if the server's
    // reports have moved past the packet, which lets such a record run out of tries. The count
    // stops at the most that a u8 holds.
    if (m_lossTimeByParkedSeq.try_emplace(record.m_seq, record.m_lossTime).second) {
        record.m_times = 0;
    } else if (isBeyondHorizon && record.m_times < std::numeric_limits<u8>::max()) {
        ++record.m_times;
    }
    if (isBeyondHorizon) {
        raiseParkCount(record.m_seq);
    }
    // The smallest sequence goes, and its park count with it.
    if (m_lossTimeByParkedSeq.size() > kMaxTrackedSeqs) {
        takeParkCount(m_lossTimeByParkedSeq.extract(m_lossTimeByParkedSeq.begin()).key());
    }
}

u32 VideoDownlinkResend::onServerReceived(u32 seq, u32 now) {
    u32 pendingMs = 0;
    u32 times = 0;
    {
        const std::lock_guard lock(m_parkLock);
        const auto parked = m_lossTimeByParkedSeq.extract(seq);
        if (parked.empty()) {
            return 0;
        }
        pendingMs = std::max(now - parked.mapped(), 1U);
        times = takeParkCount(seq);
    }
    if (push(seq)) {
        ++times;
    }
    // Once half of the time for repairs is gone, the packet is asked for twice: with 400 ms in
    // all, from 200 ms after the loss. Had it been parked twice past the horizon, the result is
    // then 2 + 2 = 4.
    const bool isUrgent = m_receiver.getProxyConfig().bEnhanceDoubleResend() &&
                          2 * u64{pendingMs} >= m_receiver.getResendAlive();
    if (isUrgent && push(seq)) {
        ++times;
    }
    return times;
}

void VideoDownlinkResend::onTick(u32 now) {
    dropExpired();
    if (!m_queue.beginFlush(now)) {
        return;
    }
    const bool isSmooth = m_receiver.getProxyConfig().bUsingSmoothDownlinkResend();
    // With flushes at least 10 ms apart, this allows up to 100 messages a second when smooth and
    // 1100 otherwise.
    for (u32 left = isSmooth ? 1 : ResendSendQueue::kMaxMessagesPerFlush; left > 0; --left) {
        const std::optional<u32> seq = m_queue.pop();
        if (!seq) {
            break;
        }
        send(*seq, now);
    }
}

void VideoDownlinkResend::reset() {
    m_queue.clear();
    const std::lock_guard lock(m_parkLock);
    m_lossTimeByParkedSeq.clear();
    m_parkCounts.clear();
}

void VideoDownlinkResend::dropExpired() {
    // The predicate runs under the queue's lock, so `isWorthRequesting` must not call back into
    // this queue.
    m_queue.removeIf([this](u32 seq) { return !m_receiver.isWorthRequesting(seq); });

    const VideoRecvSeqRange& range = m_receiver.getSeqRange();
    const u32 maxPushed = m_receiver.getMaxPushedSeq();
    const std::lock_guard lock(m_parkLock);
    // The map is sorted by sequence, so the search ends at the first one still needed. The counts
    // are in the order of raising and have to be checked one by one.
    while (!m_lossTimeByParkedSeq.empty() &&
           !range.isNeeded(m_lossTimeByParkedSeq.begin()->first, maxPushed)) {
        m_lossTimeByParkedSeq.erase(m_lossTimeByParkedSeq.begin());
    }
    std::erase_if(m_parkCounts,
                  [&](const ParkCount& entry) { return !range.isNeeded(entry.m_seq, maxPushed); });
}

void VideoDownlinkResend::send(u32 seq, u32 now) {
    // The sequence has left the queue already, so a refusal drops it and still uses up one message
    // of the flush. Another try has to come through a new push.
    if (!m_receiver.admitResend(seq, now)) {
        return;
    }
    PReSendStreamData3 request;
    request.m_streamGroupId = m_receiver.getRequestGroupId();
    request.m_speakerUid = m_receiver.getStreamManager().getSpeakerUid();
    request.m_uid = downlink::user().getUid();
    request.m_seq = seq;
    request.m_requestStamp = now;
    downlink::links().send(request);
}

u32 VideoDownlinkResend::takeParkCount(u32 seq) {
    const auto entry = std::ranges::find(m_parkCounts, seq, &ParkCount::m_seq);
    if (entry == m_parkCounts.end()) {
        return 0;
    }
    const u32 count = entry->m_count;
    m_parkCounts.erase(entry);
    return count;
}

void VideoDownlinkResend::raiseParkCount(u32 seq) {
    // Taking the entry out and adding it at the end keeps the order of raising. Beyond 64 entries
    // the one raised longest ago is lost, and its count would start again from 1.
    const u32 count = takeParkCount(seq) + 1;
    pushKeepingLast(m_parkCounts, {.m_seq = seq, .m_count = count}, kMaxParkCounts);
}

}  // namespace VXMediaTrans
