/*
 * Holds sequences between the decision to ask and the sending. A sender begins a flush once and
 * then drains it with `pop`, which may run dry when another thread removes entries in between.
 */
#include "video/downlink/resend/resend_send_queue.h"

#include <algorithm>

#include "video/downlink/resend/tracking_limit.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kFlushIntervalMs = 10;

}  // namespace

void ResendSendQueue::push(u32 seq) {
    const std::lock_guard lock(m_lock);
    append(seq);
}

bool ResendSendQueue::pushUnique(u32 seq) {
    const std::lock_guard lock(m_lock);
    if (std::ranges::find(m_seqs, seq) != m_seqs.end()) {
        return false;
    }
    append(seq);
    return true;
}

void ResendSendQueue::append(u32 seq) {
    m_seqs.push_back(seq);
    // The check comes after the insertion: the 2200th entry pushes out the oldest, so 2199 stay.
    if (m_seqs.size() >= kMaxTrackedSeqs) {
        m_seqs.pop_front();
    }
}

std::optional<u32> ResendSendQueue::pop() {
    const std::lock_guard lock(m_lock);
    if (m_seqs.empty()) {
        return std::nullopt;
    }
    const u32 seq = m_seqs.front();
    m_seqs.pop_front();
    return seq;
}

void ResendSendQueue::remove(u32 seq) {
    const std::lock_guard lock(m_lock);
    std::erase(m_seqs, seq);
}

void ResendSendQueue::clear() {
    const std::lock_guard lock(m_lock);
    m_seqs.clear();
    m_lastFlushTime = 0;
}

bool ResendSendQueue::beginFlush(u32 now) {
    const std::lock_guard lock(m_lock);
    // A last flush time of 0 stands for none yet. An empty queue leaves the time alone, so the
    // next entry does not wait for a flush that sent nothing.
    if (m_seqs.empty() || (m_lastFlushTime != 0 && now - m_lastFlushTime < kFlushIntervalMs)) {
        return false;
    }
    m_lastFlushTime = now;
    return true;
}

}  // namespace VXMediaTrans
