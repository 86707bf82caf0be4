// The entries for a stream's data: proxy packets, slices and FLV frames.

#include <algorithm>

#include "foundation/host.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "protocol/messages/slice.h"
#include "protocol/messages/stream_data.h"
#include "stats/report/p2p_cdn_statics.h"
#include "stats/report/statics_via_sig.h"
#include "stats/video/stream_statics.h"
#include "video/downlink/downlink_context.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/stream_manager.h"

namespace VXMediaTrans {

void StreamManager::onRecvPacket3(PStreamData3& packet, u32 now) {
    // Read before the receiver gets the packet, so it tells whether the sequence had arrived
    // earlier. The receiver is given duplicates too, but the byte count, the sequence statistics
    // and the parser below see only the first copy; otherwise a repeat would be counted twice.
    packet.m_isDuplicate = m_seqFlags.hasFlags(packet.m_seq, SeqFlag::kReceived);
    m_receiver->onVideoPacket(packet, now);
    if (packet.m_isDuplicate) {
        return;
    }
    getPlayStatics().addPacketBytes(static_cast<u32>(packet.m_payload.size()));
    // Resent and fast-access packets were asked for, so they stay out of the statistics of what
    // came by itself.
    if (!packet.isRetransmission() && !packet.isFastAccess()) {
        countUnaskedSeq(packet.m_seq);
    }

    // Without a frame the packet's work ends here: the play-out is handed frames, not packets.
    std::optional<AVFrame> frame = m_parser.addVideoPacket(packet, now);
    if (!frame) {
        return;
    }
    if (downlink::user().isDelayStatisticsEnabled()) {
        m_playout.getStatics().getTimeCollector().pushRecvVideoFrameId(frame->m_idx, now);
    }
    m_playout.processVideoFrame(*frame, packet.m_packetCount, now);
}

void StreamManager::onRecvP2PCdnPacket(const P2PCdnStreamDataPacket& slice, u32 now) {
    if (slice.m_isDuplicated) {
        return;
    }
    getPlayStatics().addPacketBytes(static_cast<u32>(slice.m_payload.size()));
    if (std::optional<AVFrame> frame = m_parser.addP2PCdnPacket(slice, now)) {
        // Both checks come before the play-out, which then gets the frame with its fast-access
        // mark already set.
        checkP2PFastAccess(*frame);
        checkP2PCodec(*frame);
        m_playout.processVideoFrame(*frame, slice.m_packetCount, now);
    }
}

void StreamManager::checkP2PFastAccess(AVFrame& frame) {
    frame.m_bFastAccess =
        p2p::manager().checkVideoFastAccess(getStreamId(), frame.m_frameType, frame.m_capStamp);
}

void StreamManager::checkP2PCodec(const AVFrame& frame) {
    const P2PManager& pulls = p2p::manager();
    const bool isH265Frame = frame.m_codecType == kCodecH265;
    // The exchange runs only when the codec differs from what the pull announced, so the first
    // mismatch sets the flag and is reported, and later ones stay silent. A matching frame leaves
    // the flag alone.
    if (isH265Frame != pulls.isSupportH265(getStreamId()) &&
        !std::exchange(m_p2pCodecErrorReported, true)) {
        constexpr u32 kWrongCodecError = 12;
        StaticsViaSig::reportP2PError(getStreamId(), kWrongCodecError,
                                      pulls.getLineId(getStreamId()));
    }
}

void StreamManager::countSliceFrame(bool built) {
    P2PCdnStatics* statics = p2p::manager().getP2PCdnStatics(getStreamId());
    if (!built) {
        getPlayStatics().addNetFrameError();
    }
    // There may be no pull statistics for the stream; a failed frame is still counted in the play
    // statistics above.
    if (statics != nullptr) {
        built ? statics->addFrameComplete() : statics->addFrameIncomplete();
    }
}

void StreamManager::onFlacStreamData(const P2PCdnStreamDataPacket& slice, u32 now) {
    if (!slice.m_isDuplicated) {
        m_flacAssembler.onFlacStreamData(slice, now);
    }
}

void StreamManager::addFlvVideoFrame(AVFrame& frame, u32 packetCount) {
    getPlayStatics().setRecvData();
    // The frame comes whole, so its first sequence stands for it wherever a packet's sequence is
    // expected: in the flags, the receiver's record and the range statistics. This is done before
    // the play-out takes over the payload.
    m_seqFlags.setFlagsAt(frame.m_beginSeq, frame.m_recvStamp);
    // Zero means that no decoded sequence is known yet, so there is nothing to tell the loss
    // analysis.
    if (const u32 decodedSeq = getVideoStreamHolder().getLastDecodedEndSeq(); decodedSeq != 0) {
        m_receiver->getPacketLossAnalysis().onPacketReceived(decodedSeq, frame.m_recvStamp);
    }
    m_receiver->recordSeq(frame.m_beginSeq, frame.m_bFastAccess, frame.m_recvStamp);
    countUnaskedSeq(frame.m_beginSeq);
    m_playout.processVideoFrame(frame, packetCount, host::tickCount());
}

void StreamManager::countUnaskedSeq(u32 seq) {
    m_recvSeqStat.add(seq);
    getPlayStatics().onSeqRange(seq);
}

void StreamManager::onDownlinkResendFail(const PDownlinkResendFailRes& answer) {
    getPlayStatics().setResendFailReasonIfUnset(answer.m_failReason);
    for (const u32 seq : answer.m_seqs) {
        m_seqFlags.setFlags(seq, SeqFlag::kServerRejected);
    }
    // Counts sequences, not answers. An answer with reason 9 that lists three sequences adds 3 to
    // slot 5, the last one; reason 2 would go to slot 2. Without the cap the index would run past
    // the array.
    m_resendRejects[std::min<u32>(answer.m_failReason, kRejectReasonCount - 1)] +=
        static_cast<u32>(answer.m_seqs.size());
}

}  // namespace VXMediaTrans
