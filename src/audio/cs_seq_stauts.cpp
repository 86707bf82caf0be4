/*
 * Keeps the flags in a ring whose slot is half the sequence number modulo the number of entries,
 * with m_first and m_last bounding what is valid. Only markSeq moves the newest end; bitmaps just
 * add flags to packets already inside. The derived classes walk this window in steps of 2, one
 * backwards for loss and one forwards for acknowledgements.
 */
#include "audio/cs_seq_stauts.h"

#include <algorithm>

#include "foundation/sequence.h"

namespace VXMediaTrans {

void CSSeqStauts::clear() {
    m_flags.fill(0);
    m_first = kNone;
    m_last = kNone;
}

void CSSeqStauts::markSeq(u32 seq, u16 bits) {
    if (m_last != kNone && !seqNewer(seq, m_last)) {
        markIfInWindow(seq, bits);
        return;
    }
    if (m_last != kNone && seq - m_last > kSpan) {
        // After clear, setFlags finds no first sequence and lets the window begin at seq.
        clear();
    } else if (m_first != kNone && seqNewer(seq - kSpan, m_first)) {
        // The slot of seq may still hold flags from 32768 earlier, so it must be emptied before
        // setFlags adds to it. With a window from 0 to 32766, seq 32768 moves the start to 2 and
        // clears slot 0, which it then uses.
        slideTo(seq - kSpan);
    }
    m_last = seq;
    setFlags(seq, bits);
}

void CSSeqStauts::markIfInWindow(u32 seq, u16 bits) {
    if (!seqNewer(m_last - kSpan, seq)) {
        setFlags(seq, bits);
    }
}

void CSSeqStauts::markReceived(u32 seq, u32 sentMask, u32 step) {
    // Marking seq first sets m_last, against which the bitmap's packets are checked. Those get
    // only kKnown, and maxLossRun counts them as lost until they arrive.
    markSeq(seq, kArrived | kKnown);
    markBitmap(seq, sentMask, step);
}

void CSSeqStauts::markAck(u32 seq, u64 olderMask, u8 recentMask, u32 step) {
    constexpr u32 kRecentSpan = 16;
    markSeq(seq, kKnown);
    markBitmap(seq, recentMask, step);
    markBitmap(seq - kRecentSpan, olderMask, step);
}

u16 CSSeqStauts::getFlags(u32 seq) const {
    return contains(seq) ? m_flags[indexOf(seq)] : 0;
}

void CSSeqStauts::getReceivedMask(u32 step, u32& last, u32& mask) const {
    constexpr u32 kMaskBits = 32;
    last = m_last;
    mask = 0;
    for (u32 bit = 0; bit < kMaskBits; ++bit) {
        // Bit 0 is the packet one step back: with last 100 and a step of 1, arrivals of 98 and 94
        // but not 96 give mask 5.
        if ((getFlags(m_last - (bit + 1) * 2 * step) & kArrived) != 0) {
            mask |= 1U << bit;
        }
    }
}

bool CSSeqStauts::contains(u32 seq) const {
    // The differences are unsigned, so the test also holds for a window across the wrap to 0.
    return m_first != kNone && m_last != kNone && seq - m_first <= m_last - m_first &&
           m_last - seq <= kSpan;
}

void CSSeqStauts::setFlags(u32 seq, u16 bits) {
    if (m_first == kNone) {
        m_first = seq;
    }
    if (!seqNewer(m_first, seq)) {
        m_flags[indexOf(seq)] |= bits;
    }
}

void CSSeqStauts::markBitmap(u32 from, u64 mask, u32 step) {
    for (u32 seq = from - 2 * step; mask != 0; mask >>= 1, seq -= 2 * step) {
        if ((mask & 1) != 0) {
            markIfInWindow(seq, kKnown);
        }
    }
}

void CSSeqStauts::slideTo(u32 first) {
    const u32 dropped = std::min((first - m_first) / 2, kEntries);
    for (u32 count = 0; count < dropped; ++count) {
        m_flags[indexOf(m_first + 2 * count)] = 0;
    }
    m_first = first;
}

u32 CSSeqStautsDL::maxLossRun(u32 seq, u32 window) {
    u32 run = 0;
    u32 longest = 0;
    for (u32 earlier = seq - 2; contains(earlier); earlier -= 2) {
        const u16 flags = getFlags(earlier);
        if ((flags & kArrived) != 0) {
            run = 0;
            // The walk goes past the window until an arrival, so that a run crossing its edge is
            // counted whole. Packets with neither flag do not lengthen or end a run.
            if (seqNewer(seq - window, earlier)) {
                break;
            }
        } else if ((flags & kKnown) != 0) {
            longest = std::max(longest, ++run);
        }
    }
    m_longestLossRun = std::max(m_longestLossRun, longest);
    return longest;
}

void CSSeqStautsFec::resetRange(u32 first, u32 last) {
    clear();
    m_ackedUpTo = kNone;
    m_first = first;
    m_last = std::max(first, last);
}

u32 CSSeqStautsFec::advanceAcked() {
    // The walk restarts at the last acknowledged packet, or at m_first once that has left the
    // window. If 10, 12 and 16 are known and the walk starts at 10, the result is 12.
    for (u32 seq = walkStart(); (getFlags(seq) & kKnown) != 0; seq += 2) {
        m_ackedUpTo = seq;
    }
    return m_ackedUpTo;
}

u32 CSSeqStautsFec::maxOwnRun() const {
    u32 run = 0;
    u32 longest = 0;
    for (u32 seq = walkStart(); contains(seq); seq += 2) {
        run = (getFlags(seq) & kOwn) != 0 ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

}  // namespace VXMediaTrans
