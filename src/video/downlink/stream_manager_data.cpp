// The entries for a stream's data: proxy packets, slices and FLV frames.

#include <algorithm>

#include "foundation/host.h"
#include "protocol/messages/slice.h"
#include "protocol/messages/stream_data.h"
#include "stats/video/stream_statics.h"
#include "video/downlink/downlink_context.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/stream_manager.h"

namespace VXMediaTrans {

void StreamManager::onRecvPacket3(PStreamData3& packet, u32 now) {
    packet.m_isDuplicate = m_seqFlags.hasFlags(packet.m_seq, SeqFlag::kReceived);
    m_receiver->onVideoPacket(packet, now);
    if (packet.m_isDuplicate) {
        return;
    }
    getPlayStatics().addPacketBytes(static_cast<u32>(packet.m_payload.size()));
    if (!packet.isRetransmission() && !packet.isFastAccess()) {
        countUnaskedSeq(packet.m_seq);
    }

    std::optional<AVFrame> frame = m_parser.addVideoPacket(packet, now);
    if (!frame) {
        return;
    }
    if (downlink::user().isDelayStatisticsEnabled()) {
        m_playout.getStatics().getTimeCollector().pushRecvVideoFrameId(frame->m_idx,
                                                                       host::tickCount());
    }
    m_playout.processVideoFrame(*frame, packet.m_packetCount);
}

void StreamManager::onRecvP2PCdnPacket(const P2PCdnStreamDataPacket& slice, u32 now) {
    if (slice.m_isDuplicated) {
        return;
    }
    getPlayStatics().addPacketBytes(static_cast<u32>(slice.m_payload.size()));
    if (std::optional<AVFrame> frame = m_parser.addP2PCdnPacket(slice, now)) {
        checkP2PFastAccess(*frame);
        checkP2PCodec(*frame);
        m_playout.processVideoFrame(*frame, slice.m_packetCount);
    }
}

void StreamManager::checkP2PFastAccess([[maybe_unused]] AVFrame& frame) {
    // TODO(p2p): frame.m_bFastAccess = P2PManager::checkVideoFastAccess(getStreamId(),
    // frame.m_frameType, frame.m_capStamp).
}

void StreamManager::checkP2PCodec([[maybe_unused]] const AVFrame& frame) {
    // TODO(p2p): when frame.m_codecType is not H.265 for a stream that P2PManager calls H.265, or
    // not H.264 for any other: once per StreamManager, reportP2PError(getStreamId(), 12, line id).
}

void StreamManager::onFlacStreamData(const P2PCdnStreamDataPacket& slice,
                                     [[maybe_unused]] u32 now) {
    if (!slice.m_isDuplicated) {
        // TODO(audio-downlink): AudioFlacAssembler::onFlacStreamData(slice, now).
    }
}

void StreamManager::addFlvVideoFrame(AVFrame& frame, u32 packetCount) {
    getPlayStatics().setRecvData();
    m_seqFlags.setFlagsAt(frame.m_beginSeq, frame.m_recvStamp);
    if (const u32 decodedSeq = getVideoStreamHolder().getLastDecodedEndSeq(); decodedSeq != 0) {
        m_receiver->getPacketLossAnalysis().onPacketReceived(decodedSeq, frame.m_recvStamp);
    }
    m_receiver->recordSeq(frame.m_beginSeq, frame.m_bFastAccess, frame.m_recvStamp);
    countUnaskedSeq(frame.m_beginSeq);
    m_playout.processVideoFrame(frame, packetCount);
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
    m_resendRejects[std::min<u32>(answer.m_failReason, kRejectReasonCount - 1)] +=
        static_cast<u32>(answer.m_seqs.size());
}

}  // namespace VXMediaTrans
