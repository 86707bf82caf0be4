#pragma once

#include <memory>
#include <vector>

#include "p2p/resend/seq_flags_window.h"
#include "p2p/store/piece_history.h"

namespace VXMediaTrans {

/// The history of a stream that comes in slices.
class P2PCdnStreamReceiver
    : public PieceHistory<P2PCdnStreamReceiver, u64, P2PCdnStreamDataPacket> {
public:
    P2PCdnStreamReceiver(u64 streamId, std::shared_ptr<SeqFlagsWindow> window)
        : m_streamId(streamId), m_window(std::move(window)) {}
    ~P2PCdnStreamReceiver();

    bool isInWindow(u64 seq, u32 now) const { return m_window->isInWindow(seq, now); }
    /// Up to three slices of the sub-stream that are newer than `afterSeq`, the newest first.
    std::vector<P2PCdnStreamDataPacket*> collectNewest(u32 subStreamIndex, u64 afterSeq) const;

private:
    friend PieceHistory;

    u16 getFlags(u64 seq) const { return m_window->getFlags(seq); }
    bool setFlag(u64 seq, u16 flag) { return m_window->setIfInWindow(seq, flag); }

    const u64 m_streamId;
    const std::shared_ptr<SeqFlagsWindow> m_window;
};

}  // namespace VXMediaTrans
