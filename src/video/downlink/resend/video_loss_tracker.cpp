/*
 * Opens a record when a packet is found missing, adds each request and the wait before it, and
 * closes it when the packet comes or its sequence is passed. Recoveries go into a histogram by
 * number of requests, which `appendStats` prints and zeroes, while `logLoss` prints a single
 * record and leaves it open. The public methods take the lock, and the private `find` counts on
 * it.
 */
#include "video/downlink/resend/video_loss_tracker.h"

#include <algorithm>
#include <string>
#include <utility>

#include "foundation/log.h"
#include "foundation/text/string_builder.h"
#include "foundation/text/text_utils.h"
#include "video/downlink/resend/tracking_limit.h"

namespace VXMediaTrans {
namespace {

std::string describeRequests(const LossRecord& record) {
    if (record.m_requestCount == 0) {
        return formatText(" resend trace, add but no resend, recvStatusPending %u",
                          record.m_recvStatusPending);
    }
    // Waits of 50 and 80 ms with the second request refused give "50 80L times 2 limitTimes 1 sum
    // 130". Past 20 requests, `times` and `sum` go on counting, while the list and `limitTimes`
    // cover the first 20.
    std::string text = " resend trace, resend rtos ";
    u32 refusedCount = 0;
    for (u32 i = 0; i < std::min(record.m_requestCount, LossRecord::kTracedRequests); ++i) {
        text += std::to_string(record.m_intervals[i]) + (record.m_refused[i] ? "L " : " ");
        refusedCount += record.m_refused[i] ? 1 : 0;
    }
    return text + formatText("times %u limitTimes %u sum %u recvStatusPending %u",
                             record.m_requestCount, refusedCount, record.m_intervalSum,
                             record.m_recvStatusPending);
}

}  // namespace

void VideoLossTracker::onLoss(u32 seq, u32 firstRto, u32 now) {
    // Acquired ahead of the lock, so that the pool's work is not done under it. If the sequence is
    // tracked already, `try_emplace` leaves this record unmoved and it is released on return.
    PoolPtr<LossRecord> record = ObjectPool<LossRecord>::acquire();
    record->m_firstRto = firstRto;
    record->m_lossTime = now;
    // The loss stands in for a request before the first, so the first interval runs from it.
    record->m_lastRequestTime = now;

    const std::lock_guard lock(m_lock);
    m_records.try_emplace(seq, std::move(record));
    dropSmallestBeyondLimit(m_records);
}

void VideoLossTracker::onServerStatus(u32 seq, u32 now) {
    const std::lock_guard lock(m_lock);
    if (LossRecord* record = find(seq)) {
        // A later report overwrites this time, whereas the held-back time below adds up.
        record->m_recvStatusPending = now - record->m_lossTime;
    }
}

void VideoLossTracker::onTooEarly(u32 seq, u32 heldMs) {
    const std::lock_guard lock(m_lock);
    if (LossRecord* record = find(seq)) {
        record->m_heldBack += heldMs;
    }
}

std::optional<VideoLossTracker::RequestTiming> VideoLossTracker::onRequestSent(u32 seq, u32 now) {
    return addRequest(seq, /*refused=*/false, now);
}

void VideoLossTracker::onRequestRefused(u32 seq, u32 now) {
    addRequest(seq, /*refused=*/true, now);
}

std::optional<VideoLossTracker::RequestTiming> VideoLossTracker::addRequest(u32 seq, bool refused,
                                                                            u32 now) {
    const std::lock_guard lock(m_lock);
    LossRecord* record = find(seq);
    if (record == nullptr) {
        return std::nullopt;
    }
    // With the loss at 1000 and requests at 1050 and 1130, the intervals are 50 and 80 and their
    // sum is 130. A refused request moves the clock too, and if it was the first, the one sent
    // after it does not have `m_isFirst` set.
    const u32 interval = now - std::exchange(record->m_lastRequestTime, now);
    const u32 index = record->m_requestCount++;
    record->m_intervalSum += interval;
    if (index < LossRecord::kTracedRequests) {
        record->m_intervals[index] = interval;
        record->m_refused[index] = refused;
    }
    return RequestTiming{.m_intervalMs = interval, .m_isFirst = index == 0};
}

std::optional<u32> VideoLossTracker::getPendingTime(u32 seq, u32 now) const {
    const std::lock_guard lock(m_lock);
    const LossRecord* record = find(seq);
    return record != nullptr ? std::optional(now - record->m_lossTime) : std::nullopt;
}

std::optional<u32> VideoLossTracker::onRecoveredInTime(u32 seq, u32 now) {
    const std::lock_guard lock(m_lock);
    // Taking the record out makes a second arrival of the same packet return nothing, so it is not
    // counted twice.
    const auto closed = m_records.extract(seq);
    if (closed.empty()) {
        return std::nullopt;
    }
    // The last cell also takes what lies beyond it: 29 requests and 35 both land in cell 29.
    ++m_recoveredByRequestCount[std::min(closed.mapped()->m_requestCount, kHistogramCells - 1)];
    return now - closed.mapped()->m_lossTime;
}

void VideoLossTracker::addExceedResendAlive() {
    const std::lock_guard lock(m_lock);
    ++m_exceedResendAlive;
}

void VideoLossTracker::eraseUpTo(u32 seq) {
    const std::lock_guard lock(m_lock);
    // Records dropped here are not counted in the histogram, which holds recoveries.
    m_records.erase(m_records.begin(), m_records.upper_bound(seq));
}

void VideoLossTracker::clear() {
    const std::lock_guard lock(m_lock);
    m_records.clear();
    m_recoveredByRequestCount = {};
    m_exceedResendAlive = 0;
}

u32 VideoLossTracker::getRequestCount(u32 seq) const {
    const std::lock_guard lock(m_lock);
    const LossRecord* record = find(seq);
    return record != nullptr ? record->m_requestCount : 0;
}

void VideoLossTracker::logLoss(u32 appId, u32 uid, u32 seq, u32 now) {
    const std::lock_guard lock(m_lock);
    const LossRecord* record = find(seq);
    if (record == nullptr) {
        logMessage(kLogInfo, "%s %u %u loss packet %u no add resend", LogTag::kVideoLoss, appId,
                   uid, seq);
        return;
    }
    const std::string trace =
        describeRequests(*record) +
        formatText(" tooEarlyResendLimit %u firstRto %u totalPending %u", record->m_heldBack,
                   record->m_firstRto, now - record->m_lossTime);
    logMessage(kLogInfo, "%s %u %u loss packet %u%s", LogTag::kVideoLoss, appId, uid, seq,
               trace.c_str());
}

void VideoLossTracker::appendStats(StringBuilder& text) {
    const std::lock_guard lock(m_lock);
    // Printing restarts the counts, so each text covers the time since the one before it or since
    // `clear`.
    text.appendFormat("exceedResendAlive %u resendTimes", std::exchange(m_exceedResendAlive, 0));
    for (u32 requests = 0; requests < kHistogramCells; ++requests) {
        text.appendFormat(" %u:%u", requests,
                          std::exchange(m_recoveredByRequestCount[requests], 0));
    }
}

// The caller must hold the lock and let go of the pointer before releasing it, because another
// thread may then erase the record. Results therefore leave this class as values.
LossRecord* VideoLossTracker::find(u32 seq) const {
    const auto found = m_records.find(seq);
    return found != m_records.end() ? found->second.get() : nullptr;
}

}  // namespace VXMediaTrans
