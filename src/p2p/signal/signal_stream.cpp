/*
 * Ties the receivers of a signal stream to the object's lifetime and passes its slices, except
 * duplicates, to the packet processor.
 */
#include "p2p/signal/signal_stream.h"

#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "p2p/resend/p2p_cdn_downlink_resender.h"
#include "protocol/messages/slice.h"

namespace VXMediaTrans {

SignalStream::SignalStream(u64 streamId) : m_streamId(streamId), m_processor(streamId) {
    P2PManager& manager = p2p::manager();
    // The resender must exist first, since the second receiver shares its window of sequence
    // flags.
    manager.addDownlinkResender(streamId, nullptr);
    const P2PCdnDownlinkResender* resender = manager.getDownlinkResender(streamId);
    PeerStreamManager* streams = manager.getPeerStreamManager(streamId);
    if (resender != nullptr && streams != nullptr) {
        streams->addP2PStreamReceiver(streamId, m_seqWindow);
        streams->addP2PCdnStreamReceiver(streamId, resender->getSeqFlagsWindow());
    }
}

SignalStream::~SignalStream() {
    // The first receiver only borrows `m_seqWindow`, so it has to go before the members are
    // destroyed. The manager is looked up afresh and may be gone.
    if (PeerStreamManager* streams = p2p::manager().getPeerStreamManager(m_streamId)) {
        streams->deleteP2PStreamReceiver(m_streamId);
        streams->deleteP2PCdnStreamReceiver(m_streamId);
    }
}

void SignalStream::addPacket(const P2PCdnStreamDataPacket& slice, u32 now) {
    if (!slice.m_isDuplicated) {
        m_processor.processSignalStreamPacket(slice, now);
    }
}

}  // namespace VXMediaTrans
