#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The sequences that one sender is about to ask for, oldest first. Any thread may call it.
class ResendSendQueue {
public:
    /// The most messages that a sender sends in one flush.
    static constexpr u32 kMaxMessagesPerFlush = 11;

    /// A full queue loses its oldest entry.
    void push(u32 seq);
    /// False when the sequence is waiting already.
    bool pushUnique(u32 seq);
    std::optional<u32> pop();
    void remove(u32 seq);
    void clear();

    template <typename Predicate>
    void removeIf(Predicate predicate) {
        const std::lock_guard lock(m_lock);
        std::erase_if(m_seqs, predicate);
    }

    /// True when there is something to send and the last flush is at least 10 ms ago.
    bool beginFlush(u32 now);

private:
    void append(u32 seq);

    std::mutex m_lock;
    std::deque<u32> m_seqs;
    u32 m_lastFlushTime = 0;
};

}  // namespace VXMediaTrans
