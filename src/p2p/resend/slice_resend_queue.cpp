/*
 * Holds missing slices until waiting longer no longer pays, then offers them to the resender.
 * push() fills the ordered map, and each onTick() gathers the shared limits once before it takes
 * the lock and checks the items from the lowest sequence up. The resender is also called with this
 * queue's lock held, so those calls must not come back into the queue: the mutex is not recursive.
 */
#include "p2p/resend/slice_resend_queue.h"

#include "core/config/media_trans_config.h"
#include "foundation/sequence.h"
#include "p2p/p2p_context.h"
#include "p2p/resend/p2p_cdn_downlink_resender.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kMaxItems = 2200;
constexpr u32 kGiveUpMs = 6000;
/// A pull should be answered this long before its frame is due.
constexpr u32 kDeadlineMarginMs = 1000;

}  // namespace

void SliceResendQueue::push(u64 seq, u32 now) {
    const std::lock_guard lock(m_lock);
    // A repeated push keeps the first pending time, so it does not prolong the wait.
    m_items.try_emplace(seq, P2PCdnResendItem{now, now});
    if (m_items.size() > kMaxItems) {
        m_resender.removeSeq(m_items.begin()->first);
        m_items.erase(m_items.begin());
    }
}

void SliceResendQueue::removeSeq(u64 seq) {
    const std::lock_guard lock(m_lock);
    m_items.erase(seq);
}

bool SliceResendQueue::empty() const {
    const std::lock_guard lock(m_lock);
    return m_items.empty();
}

void SliceResendQueue::onTick(u32 now, u32 pullRttMs) {
    const MediaTransConfig& config = p2p::config();
    const Pass pass{
        .m_now = now,
        .m_pullRttMs = pullRttMs,
        .m_waitLimitMs = std::min(config.getResendBufLen(), m_resender.getJitterDelay() / 2),
        .m_floorSeq = m_resender.getFloorSeq(),
        // Without a fixed sub-stream, nothing tells how far the CDN has come.
        .m_newestPullableSeq =
            config.getSupportNoFixedCdnStream() ? kNoSliceSeq : m_resender.getLastMaxSeq(),
    };
    const std::lock_guard lock(m_lock);
    for (auto entry = m_items.begin(); entry != m_items.end();) {
        const bool done = checkResendItem(entry->first, entry->second, pass);
        entry = done ? m_items.erase(entry) : std::next(entry);
    }
}

bool SliceResendQueue::checkResendItem(u64 seq, P2PCdnResendItem& item, const Pass& pass) {
    if (pass.m_floorSeq != 0 && seq <= pass.m_floorSeq) {
        m_resender.removeSeq(seq);
        return true;
    }
    // Holding an item back renews m_lastCheck, so the give-up time below runs only while pulls are
    // being refused. If it was last held back at 10000, it is dropped once the time is past 16000.
    if (seq > pass.m_newestPullableSeq || isTooEarlyToResend(seq, item.m_pendingSince, pass)) {
        item.m_lastCheck = pass.m_now;
        return false;
    }
    return m_resender.addToPullList(seq) || seqNewer(pass.m_now, item.m_lastCheck + kGiveUpMs);
}

bool SliceResendQueue::isTooEarlyToResend(u64 seq, u32 pendingSince, const Pass& pass) const {
    // With a limit of 400 ms and a pull time of 100 ms, the wait ends after 300 ms. The order
    // check keeps a pending time ahead of this walk's clock from wrapping the difference.
    if (seqNewer(pass.m_now, pendingSince) &&
        pass.m_now - pendingSince + pass.m_pullRttMs >= pass.m_waitLimitMs) {
        return false;
    }
    const auto remainingMs = m_resender.getSeqStampMap().getRemainInterval(seq, pass.m_now);
    // An unknown deadline means pulling now. With a pull time of 100 ms, a frame due in 1200 ms
    // can wait, but one due in 1100 ms cannot.
    return remainingMs && pass.m_pullRttMs + kDeadlineMarginMs < *remainingMs;
}

}  // namespace VXMediaTrans
