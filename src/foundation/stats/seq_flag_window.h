#pragma once

#include <array>
#include <mutex>
#include <optional>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// What a receiver knows of one sequence number.
namespace SeqFlag {

inline constexpr u16 kReceived = 0x001;
inline constexpr u16 kUplinkResend = 0x002;    ///< The publisher had to send it again.
inline constexpr u16 kDownlinkResend = 0x004;  ///< It came in answer to our request.
inline constexpr u16 kServerResend = 0x008;    ///< One server had to fetch it again from another.
inline constexpr u16 kLate = 0x010;            ///< It came after its turn to play.
inline constexpr u16 kServerHas = 0x020;
inline constexpr u16 kServerStatusKnown = 0x040;
inline constexpr u16 kServerRejected = 0x080;
inline constexpr u16 kResendRequested = 0x100;  ///< Or received: either way, do not ask for it.
inline constexpr u16 kForwarded = 0x200;        ///< Passed on to subscribing peers.
inline constexpr u16 kPeerRequested = 0x400;

/// All that the arrival of a packet implies.
inline constexpr u16 kArrived = kReceived | kServerHas | kServerStatusKnown | kResendRequested;

}  // namespace SeqFlag

/// `SeqFlag` bits for the 32766 sequence numbers behind the newest of one stream. Streams count in
/// steps of two, so 2k and 2k + 1 share their flags. Any thread may call it.
class SeqFlagWindow {
public:
    /// Head and tail of an empty window.
    static constexpr u32 kNoSeq = 0xffffffff;

    /// The resend marks of a video packet.
    struct ResendMarks {
        bool m_uplink = false;    ///< Bit 15 of its flags word.
        bool m_downlink = false;  ///< It is a resend answer.
        bool m_server = false;    ///< Bit 13 of its flags word.
    };

    void reset();

    /// Adds flags, and moves the window on when `seq` is the newest. A jump of more than the
    /// window's length starts it anew.
    void markSeq(u32 seq, u16 flags);

    /// Marks an arrival at the time `now`.
    void setFlagsAt(u32 seq, u32 now);

    /// Marks an arrival, as late when `playedSeq` (0 for none) has reached it.
    void markPacket(u32 seq, u32 playedSeq, u32 now);
    void markVideoPacket(u32 seq, ResendMarks marks, u32 playedSeq, u32 now);

    /// Adds flags without moving the window. True when one of them is new.
    bool setFlags(u32 seq, u16 flags);

    /// `setFlags` for the `count` (at most 64) sequence numbers `seq` - `step`, `seq` - 2 `step`,
    /// ..., with `flags`, and `extraFlags` too where bit i of `extraMask` is set. Bit i of the
    /// result tells whether the (i + 1)th of them got a new flag.
    u64 setFlagsBehind(u32 seq, u32 step, u32 count, u16 flags, u16 extraFlags, u64 extraMask);

    /// 0 outside tail to head.
    u16 getFlags(u32 seq) const;
    bool hasFlags(u32 seq, u16 mask) const { return (getFlags(seq) & mask) == mask; }

    /// Whether `seq` can belong to the stream. After ten seconds without arrivals anything can.
    bool isInWindow(u32 seq, u32 now) const;

    u32 getHeadSeq() const;
    u32 getTailSeq() const;

private:
    static constexpr u32 kEntryCount = 16384;
    static constexpr u32 kLength = 2 * (kEntryCount - 1);
    static constexpr u32 kMaxAhead = 100000;
    static constexpr u32 kStaleAfterMs = 10000;

    static constexpr u32 entryOf(u32 seq) { return seq / 2 % kEntryCount; }

    void markArrival(u32 seq, u16 flags, u32 playedSeq, u32 now);

    // These need the lock held.
    void clear();
    void advanceAndMark(u32 seq, u16 flags);
    void moveTail(u32 tail);
    bool mark(u32 seq, u16 flags);
    bool isBehind(u32 seq) const;

    mutable std::mutex m_mutex;
    std::array<u16, kEntryCount> m_flags{};
    // Optional, because a stream that wraps passes through `kNoSeq` too.
    std::optional<u32> m_head;
    std::optional<u32> m_tail;
    u32 m_stamp = 0;  ///< Time of the last arrival; 0 for none.
};

}  // namespace VXMediaTrans
