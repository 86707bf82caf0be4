#pragma once

#include <algorithm>
#include <deque>

#include "foundation/log.h"
#include "p2p/store/piece_history.h"
#include "protocol/messages/stream_data.h"

namespace VXMediaTrans {

/// The history of a stream that comes as the media proxies' video packets. While no peer can
/// subscribe (outside the CDN-P2P mode) a packet would never be passed on, so the history keeps
/// only what the receive path asks of it later, whether the packet came as a resend; the packet
/// itself goes back to its pool. Both forms hold the same newest 6000 sequence numbers.
class P2PStreamReceiver : public PieceHistory<P2PStreamReceiver, u32, PStreamData3> {
public:
    /// The window is borrowed.
    P2PStreamReceiver(u64 streamId, SeqFlagWindow& window)
        : m_streamId(streamId), m_window(window) {}

    bool isInWindow(u32 seq, u32 now) const { return m_window.isInWindow(seq, now); }

    /// Keeps the packet when peers may ask for it, its resend mark otherwise. False, with the
    /// packet left to the caller, when the history is full of newer ones.
    bool keep(u32 seq, PoolPtr<PStreamData3>& packet, bool forPeers) {
        if (forPeers) {
            return add(seq, packet) != nullptr;
        }
        return keepMark(seq, packet->m_isResend);
    }

    /// Whether the packet kept under `seq`, in either form, came as a resend.
    bool wasKeptAsResend(u32 seq) const {
        if (const PStreamData3* packet = getPiece(seq)) {
            return packet->m_isResend;
        }
        const auto mark = findMark(seq);
        return mark != m_marks.end() && mark->m_isResend;
    }

    void reset() {
        m_pieces.clear();
        m_marks.clear();
        logMessage(kLogInfo, "%s streamReceiver reset %llu", LogTag::kP2p, m_streamId);
    }

private:
    friend PieceHistory;

    /// Ordered by sequence; packets come mostly in order, so almost every one goes to the back.
    struct Mark {
        u32 m_seq;
        bool m_isResend;
    };

    u16 getFlags(u32 seq) const { return m_window.getFlags(seq); }
    bool setFlag(u32 seq, u16 flag) { return m_window.setFlags(seq, flag); }

    bool keepMark(u32 seq, bool isResend) {
        if (m_marks.size() >= kMaxPieces) {
            if (seq <= m_marks.front().m_seq) {
                return false;
            }
            m_marks.pop_front();
        }
        if (m_marks.empty() || m_marks.back().m_seq < seq) {
            m_marks.push_back({seq, isResend});
            return true;
        }
        const auto place = lowerBound(seq);
        if (place != m_marks.end() && place->m_seq == seq) {
            place->m_isResend = isResend;
        } else {
            m_marks.insert(place, {seq, isResend});
        }
        return true;
    }

    std::deque<Mark>::const_iterator findMark(u32 seq) const {
        const auto place = lowerBound(seq);
        return place != m_marks.end() && place->m_seq == seq ? place : m_marks.end();
    }

    std::deque<Mark>::const_iterator lowerBound(u32 seq) const {
        return std::ranges::lower_bound(m_marks, seq, {}, &Mark::m_seq);
    }
    std::deque<Mark>::iterator lowerBound(u32 seq) {
        return std::ranges::lower_bound(m_marks, seq, {}, &Mark::m_seq);
    }

    const u64 m_streamId;
    SeqFlagWindow& m_window;
    std::deque<Mark> m_marks;
};

}  // namespace VXMediaTrans
