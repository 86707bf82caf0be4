/*
 * Keeps flags in a ring with one entry for each pair of sequence numbers, bounded by a head and a
 * tail. Arrivals pass through `markArrival` to `advanceAndMark`, which moves the window, while
 * `setFlags` and `setFlagsBehind` only fill in entries. The mutex is not recursive: `markArrival`
 * takes it itself, so it must be called without it, unlike the other private helpers that touch
 * the window.
 */
#include "foundation/stats/seq_flag_window.h"

#include <algorithm>
#include <limits>

#include "foundation/sequence.h"

namespace VXMediaTrans {

void SeqFlagWindow::reset() {
    const std::lock_guard lock(m_mutex);
    clear();
}

void SeqFlagWindow::markSeq(u32 seq, u16 flags) {
    const std::lock_guard lock(m_mutex);
    advanceAndMark(seq, flags);
}

void SeqFlagWindow::setFlagsAt(u32 seq, u32 now) {
    markArrival(seq, SeqFlag::kArrived, 0, now);
}

void SeqFlagWindow::markPacket(u32 seq, u32 playedSeq, u32 now) {
    markArrival(seq, SeqFlag::kArrived, playedSeq, now);
}

void SeqFlagWindow::markVideoPacket(u32 seq, ResendMarks marks, u32 playedSeq, u32 now) {
    u16 flags = SeqFlag::kArrived;
    flags |= marks.m_uplink ? SeqFlag::kUplinkResend : 0;
    flags |= marks.m_downlink ? SeqFlag::kDownlinkResend : 0;
    flags |= marks.m_server ? SeqFlag::kServerResend : 0;
    markArrival(seq, flags, playedSeq, now);
}

bool SeqFlagWindow::setFlags(u32 seq, u16 flags) {
    const std::lock_guard lock(m_mutex);
    return !isBehind(seq) && mark(seq, flags);
}

u64 SeqFlagWindow::setFlagsBehind(u32 seq, u32 step, u32 count, u16 flags, u16 extraFlags,
                                  u64 extraMask) {
    // One bit of the masks for each sequence number walked.
    constexpr u32 kMaskBits = std::numeric_limits<u64>::digits;
    u64 added = 0;
    const std::lock_guard lock(m_mutex);
    // The second bound keeps the shifts below within the 64 bits of the masks.
    for (u32 i = 0; i < count && i < kMaskBits; ++i) {
        seq -= step;
        // From `seq` 100 with step 2 and count 3 the walk visits 98, 96 and 94; an `extraMask` of
        // 2 gives the extra flags to 96.
        const u16 these = (extraMask >> i & 1) != 0 ? flags | extraFlags : flags;
        if (!isBehind(seq) && mark(seq, these)) {
            added |= u64{1} << i;
        }
    }
    return added;
}

u16 SeqFlagWindow::getFlags(u32 seq) const {
    const std::lock_guard lock(m_mutex);
    // The range check is needed because numbers 32768 apart share an entry: 10 and 32778 both use
    // entry 5.
    return m_head && isSeqInRange(seq, *m_tail, *m_head) ? m_flags[entryOf(seq)] : 0;
}

bool SeqFlagWindow::isInWindow(u32 seq, u32 now) const {
    const std::lock_guard lock(m_mutex);
    if (!m_head || m_stamp == 0) {
        return true;
    }
    if (seqNewer(now, m_stamp) && now - m_stamp > kStaleAfterMs) {
        return true;
    }
    return seqNotOlder(*m_head, seq) ? *m_head - seq <= kLength : seq - *m_head <= kMaxAhead;
}

u32 SeqFlagWindow::getHeadSeq() const {
    const std::lock_guard lock(m_mutex);
    return m_head.value_or(kNoSeq);
}

u32 SeqFlagWindow::getTailSeq() const {
    const std::lock_guard lock(m_mutex);
    return m_tail.value_or(kNoSeq);
}

void SeqFlagWindow::markArrival(u32 seq, u16 flags, u32 playedSeq, u32 now) {
    if (playedSeq != 0 && playedSeq >= seq) {
        flags |= SeqFlag::kLate;
    }
    const std::lock_guard lock(m_mutex);
    m_stamp = now;
    advanceAndMark(seq, flags);
}

void SeqFlagWindow::clear() {
    m_flags.fill(0);
    m_head.reset();
    m_tail.reset();
    m_stamp = 0;
}

void SeqFlagWindow::advanceAndMark(u32 seq, u16 flags) {
    if (!m_head) {
        m_head = seq;
    } else if (seqNewer(seq, *m_head)) {
        // Nothing held would still be in reach after such a jump, so all entries go at once.
        // `mark` then sets the tail anew, which keeps the rule that a head comes with a tail.
        if (seqNewer(seq, *m_head + kLength)) {
            clear();
        } else if (seqNewer(seq - kLength, *m_tail)) {
            // Tail to head spans at most 32767 numbers, which touch no more than 16384 pairs, so
            // two pairs in the window never share an entry.
            moveTail(seq - kLength);
        }
        m_head = seq;
    } else if (isBehind(seq)) {
        // The entry of a number this old may already serve a newer one.
        return;
    }
    mark(seq, flags);
}

// Clears the pairs that the tail leaves behind entirely: none when it moves within one pair.
void SeqFlagWindow::moveTail(u32 tail) {
    // The old tail is rounded down to its pair: moving from 5 to 9 clears the pairs 4-5 and 6-7
    // and keeps 8-9, which the new tail still needs.
    const u32 leftPairs = std::min((tail - (*m_tail & ~1U)) / 2, kEntryCount);
    const u32 first = entryOf(*m_tail);
    // The run may cross the end of the array: 10 pairs from entry 16380 are cleared as 4 at the
    // end and 6 at the start.
    const u32 beforeWrap = std::min(leftPairs, kEntryCount - first);
    std::fill_n(m_flags.begin() + first, beforeWrap, 0);
    std::fill_n(m_flags.begin(), leftPairs - beforeWrap, 0);
    m_tail = tail;
}

bool SeqFlagWindow::mark(u32 seq, u16 flags) {
    u16& entry = m_flags[entryOf(seq)];
    // Must be worked out before the flags are merged: adding 0x021 to 0x001 counts as new because
    // of 0x020.
    const bool addsFlag = (flags & ~entry) != 0;
    entry |= flags;
    // A number older than the tail pulls it back, or `getFlags` would report 0 for it.
    if (!m_tail || seqNewer(*m_tail, seq)) {
        m_tail = seq;
    }
    return addsFlag;
}

bool SeqFlagWindow::isBehind(u32 seq) const {
    return m_head && seqNewer(*m_head - kLength, seq);
}

}  // namespace VXMediaTrans
