/*
 * Builds video frames from proxy packets, whose place in a frame follows from their sequence
 * numbers alone. A packet that holds a whole frame goes through `frameOfSinglePacket`; others
 * gather in `addPacket` until `isComplete`, and `getNetFrame` joins them. Both ways end in
 * `build`, which logs failures. `reset` must come before the record takes another frame.
 */
#include "video/downlink/frames/video_frame_info.h"

#include "foundation/log.h"
#include "protocol/messages/stream_data.h"
#include "video/downlink/frames/video_frame_builder.h"

namespace VXMediaTrans {
namespace {

// Neighbouring packets of a frame differ by 2 in sequence.
constexpr u32 kSeqStep = 2;

void notePacket(AVFrame& frame, const PStreamData3& packet, u32 recvStamp, bool isFirst) {
    if (isFirst) {
        frame.m_idx = packet.m_frameId;
        frame.m_netFrameType = packet.m_netFrameType;
    }
    frame.m_recvStamp = recvStamp;
    frame.m_bFastAccess |= packet.isFastAccess();
    frame.m_bDownlinkResent |= packet.m_isDownlinkResent;
}

// Works on its own copy of the frame, so the payload reaches only the frame returned, never the
// caller's description.
std::optional<AVFrame> build(AVFrame frame, std::span<const std::string_view> payloads) {
    switch (buildVideoFrame(frame, payloads)) {
        case FrameBuildResult::kBuilt:
            return frame;
        case FrameBuildResult::kUnsupportedCodec:
            logMessage(kLogError,
                       "%s VideoFrameInfo get net frame failed, as packets net codec: %d is not "
                       "supported, frame index: %u",
                       LogTag::kVideoRecv, frame.m_codecType, frame.m_idx);
            break;
        case FrameBuildResult::kOutOfMemory:
            logMessage(
                kLogError,
                "%s VideoFrameInfo get frame failed, as fail to alloc buffer, frame index: %u",
                LogTag::kVideoRecv, frame.m_idx);
            break;
    }
    return std::nullopt;
}

}  // namespace

std::optional<AVFrame> VideoFrameInfo::frameOfSinglePacket(const PStreamData3& packet,
                                                           u32 recvStamp) {
    AVFrame frame;
    notePacket(frame, packet, recvStamp, true);
    // The only packet is also the last.
    frame.m_endSeq = packet.m_seq;
    const std::string_view payloads[] = {packet.m_payload};
    return build(std::move(frame), payloads);
}

bool VideoFrameInfo::addPacket(const PStreamData3& packet, u32 recvStamp) {
    const bool isFirst = m_pieces.empty();
    if (isFirst) {
        m_packetCount = packet.m_packetCount;
        // Whichever packet comes first becomes the anchor, even one from the middle of the frame;
        // earlier packets then get negative positions.
        m_anchorSeq = packet.m_seq;
        m_firstRecvStamp = recvStamp;
    } else if (packet.m_packetCount != m_packetCount) {
        logMessage(kLogError,
                   "%s VideoFrameInfo packet number is not the same(frame index: %u, current: %u, "
                   "received packet: %u).",
                   LogTag::kVideoRecv, m_frame.m_idx, m_packetCount, u32{packet.m_packetCount});
        return false;
    }
    // The unsigned difference read as signed keeps the order across the wrap: with anchor
    // 4294967294, sequence 0 lands at 2 and 4294967292 at -2. A repeated packet finds its position
    // taken and leaves `m_frame` untouched.
    if (!m_pieces.add(static_cast<i32>(packet.m_seq - m_anchorSeq), packet.m_payload)) {
        return false;
    }
    notePacket(m_frame, packet, recvStamp, isFirst);
    return true;
}

std::optional<AVFrame> VideoFrameInfo::getNetFrame() const {
    AVFrame frame = m_frame;
    // Counted from the first packet: first 114 with 4 packets ends at 120. This holds only if the
    // frame's first packet is among the pieces, as it is once the frame is complete.
    frame.m_endSeq = getFirstSeq() + kSeqStep * (m_packetCount - 1);
    return build(std::move(frame), m_pieces.payloads());
}

u32 VideoFrameInfo::getFirstSeq() const {
    // Undoes the anchoring with the same wrapping arithmetic: anchor 4294967294 and position 2
    // give 0 again. So 0 can also be a real sequence, not just the sign of an empty record.
    return m_pieces.empty() ? 0 : m_anchorSeq + static_cast<u32>(m_pieces.firstPosition());
}

u32 VideoFrameInfo::getLastSeq() const {
    return m_pieces.empty() ? 0 : m_anchorSeq + static_cast<u32>(m_pieces.lastPosition());
}

void VideoFrameInfo::reset() {
    m_frame = {};
    m_packetCount = 0;
    m_anchorSeq = 0;
    m_firstRecvStamp = 0;
    m_pieces.clear();
}

}  // namespace VXMediaTrans
