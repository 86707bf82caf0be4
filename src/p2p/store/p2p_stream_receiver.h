#pragma once

#include "foundation/log.h"
#include "p2p/store/piece_history.h"

namespace VXMediaTrans {

struct PStreamData3;

/// The history of a stream that comes as the media proxies' video packets.
class P2PStreamReceiver : public PieceHistory<P2PStreamReceiver, u32, PStreamData3> {
public:
    /// The window is borrowed.
    P2PStreamReceiver(u64 streamId, SeqFlagWindow& window)
        : m_streamId(streamId), m_window(window) {}

    bool isInWindow(u32 seq, u32 now) const { return m_window.isInWindow(seq, now); }

    void reset() {
        m_pieces.clear();
        logMessage(kLogInfo, "%s streamReceiver reset %llu", LogTag::kP2p, m_streamId);
    }

private:
    friend PieceHistory;

    u16 getFlags(u32 seq) const { return m_window.getFlags(seq); }
    bool setFlag(u32 seq, u16 flag) { return m_window.setFlags(seq, flag); }

    const u64 m_streamId;
    SeqFlagWindow& m_window;
};

}  // namespace VXMediaTrans
