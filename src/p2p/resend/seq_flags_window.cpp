/*
 * Keeps flag bits for the latest kLength sequences in a ring indexed by the sequence modulo
 * kLength. Marking a newer sequence moves the window on and clears the slots it enters, so bits
 * never pass from an old sequence to a new one. The public calls take m_lock; advanceAndMark() and
 * covers() expect it to be held.
 */
#include "p2p/resend/seq_flags_window.h"

#include "foundation/sequence.h"
#include "protocol/messages/slice.h"

namespace VXMediaTrans {
namespace {

constexpr u64 kMaxAhead = 100000;
constexpr u32 kStaleAfterMs = 10000;

}  // namespace

void SeqFlagsWindow::markSlice(const P2PCdnStreamDataPacket& slice, u64 playedSeq, u32 now) {
    u16 flags = SeqFlag::kArrived;
    if (playedSeq != 0 && slice.m_sliceSeq <= playedSeq) {
        flags |= SeqFlag::kLate;
    }
    if (slice.m_isDownlinkResend) {
        flags |= SeqFlag::kDownlinkResend;
    }
    const std::lock_guard lock(m_lock);
    m_stamp = now;
    advanceAndMark(slice.m_sliceSeq, flags);
}

void SeqFlagsWindow::mark(u64 seq, u16 flags) {
    const std::lock_guard lock(m_lock);
    advanceAndMark(seq, flags);
}

void SeqFlagsWindow::advanceAndMark(u64 seq, u16 flags) {
    if (!m_lastSeq) {
        m_lastSeq = seq;
    } else if (seq > *m_lastSeq) {
        const u64 advance = seq - *m_lastSeq;
        if (advance >= kLength) {
            m_stamp = 0;
        }
        // From 10 to 13 this clears 13, 12 and 11. The minimum stops a long leap from clearing
        // slots twice.
        for (u64 back = 0; back < std::min(advance, kLength); ++back) {
            m_flags[(seq - back) % kLength] = 0;
        }
        m_lastSeq = seq;
    }
    if (covers(seq)) {
        m_flags[seq % kLength] |= flags;
    }
}

bool SeqFlagsWindow::covers(u64 seq) const {
    return m_lastSeq && seq <= *m_lastSeq && *m_lastSeq - seq < kLength;
}

bool SeqFlagsWindow::setIfInWindow(u64 seq, u16 flags) {
    const std::lock_guard lock(m_lock);
    if (!covers(seq)) {
        return false;
    }
    u16& word = m_flags[seq % kLength];
    // True if at least one of the flags was not set before.
    const bool isNew = (word & flags) != flags;
    word |= flags;
    return isNew;
}

u16 SeqFlagsWindow::getFlags(u64 seq) const {
    const std::lock_guard lock(m_lock);
    return covers(seq) ? m_flags[seq % kLength] : 0;
}

bool SeqFlagsWindow::isInWindow(u64 seq, u32 now) const {
    const std::lock_guard lock(m_lock);
    // With no mark yet or a stale stamp there is nothing to judge by, so the sequence passes.
    if (!m_lastSeq || m_stamp == 0 || seqNewer(now, m_stamp + kStaleAfterMs)) {
        return true;
    }
    return seq > *m_lastSeq ? seq - *m_lastSeq <= kMaxAhead : covers(seq);
}

}  // namespace VXMediaTrans
