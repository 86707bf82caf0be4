#pragma once

#include <array>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Status bits for the recent packets of one audio stream, in a window that slides with the newest.
/// Sequence numbers step by 2. Where a bitmap is taken, its bits lie `step` packets apart, the
/// nearest packet lowest. It has no lock.
class CSSeqStauts {
public:
    static constexpr u32 kNone = 0xFFFFFFFF;

    static constexpr u16 kArrived = 0x01;
    static constexpr u16 kKnown = 0x20;  ///< Acknowledged, or named by a later packet's bitmap.
    static constexpr u16 kOwn = 0x100;   ///< The sender's own mark.

    void clear();
    /// Slides the window when `seq` is the newest, and starts it anew after a jump beyond it.
    void markSeq(u32 seq, u16 bits);
    void markIfInWindow(u32 seq, u16 bits);
    void markReceived(u32 seq, u32 sentMask, u32 step);
    void markAck(u32 seq, u64 olderMask, u8 recentMask, u32 step);
    void markOwn(u32 seq) { markSeq(seq, kOwn); }

    /// 0 outside the window.
    u16 getFlags(u32 seq) const;
    /// The newest sequence, and which of the 32 packets before it have arrived.
    void getReceivedMask(u32 step, u32& last, u32& mask) const;

protected:
    bool contains(u32 seq) const;

    u32 m_first = kNone;
    u32 m_last = kNone;

private:
    static constexpr u32 kEntries = 16384;
    static constexpr u32 kSpan = 2 * (kEntries - 1);

    static u32 indexOf(u32 seq) { return seq / 2 % kEntries; }
    void setFlags(u32 seq, u16 bits);
    void markBitmap(u32 from, u64 mask, u32 step);
    void slideTo(u32 first);

    std::array<u16, kEntries> m_flags{};
};

/// The window of a downlink.
class CSSeqStautsDL : public CSSeqStauts {
public:
    /// The longest run of packets before `seq` that were sent but did not arrive. The search ends
    /// at the first arrival more than `window` sequence numbers back.
    u32 maxLossRun(u32 seq, u32 window);
    u32 getLongestLossRun() const { return m_longestLossRun; }

private:
    u32 m_longestLossRun = 0;
};

/// The window of the FEC sender.
class CSSeqStautsFec : public CSSeqStauts {
public:
    void resetRange(u32 first, u32 last);
    /// The highest sequence up to which all are acknowledged, or kNone.
    u32 advanceAcked();
    /// The longest run of own marks from there on.
    u32 maxOwnRun() const;

private:
    u32 walkStart() const { return contains(m_ackedUpTo) ? m_ackedUpTo : m_first; }

    u32 m_ackedUpTo = kNone;
};

}  // namespace VXMediaTrans
