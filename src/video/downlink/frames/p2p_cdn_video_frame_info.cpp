/*
 * Builds video frames from P2P-CDN slices in one of two ways. A slice that holds a whole frame
 * goes straight through `frameOfSinglePacket`; otherwise `addPacket` gathers slices until
 * `isComplete`, and `getNetFrame` joins them by their index in the frame. Both ways collect the
 * slice details with `noteSlice` and leave the joining and parsing to `buildVideoFrame`. The
 * gathered state stays until `reset`, which must come before the record serves another frame.
 */
#include "video/downlink/frames/p2p_cdn_video_frame_info.h"

#include <algorithm>

#include "foundation/log.h"
#include "p2p/p2p_context.h"
#include "protocol/messages/slice.h"
#include "video/downlink/frames/video_frame_builder.h"

namespace VXMediaTrans {
namespace {

// Folds one slice into the frame's description. Slices may come in any order, so the sequence
// bounds widen both ways: 12, 10, 11 gives begin 10 and end 12. The two flags stay set once one
// slice has set them, and `m_recvStamp` ends as the stamp of the last slice accepted.
void noteSlice(AVFrame& frame, const P2PCdnStreamDataPacket& slice, u32 recvStamp, bool isFirst) {
    if (isFirst) {
        frame.m_idx = slice.m_frameId;
        frame.m_netFrameType = slice.m_frameType;
        // Seeds the minimum below, which would otherwise compare with the blank frame's value. The
        // end needs no seed, since it rises from 0.
        frame.m_beginSliceSeq = slice.m_sliceSeq;
    }
    frame.m_beginSliceSeq = std::min(frame.m_beginSliceSeq, slice.m_sliceSeq);
    frame.m_endSliceSeq = std::max(frame.m_endSliceSeq, slice.m_sliceSeq);
    frame.m_recvStamp = recvStamp;
    frame.m_bFastAccess |= slice.m_isFastAccess;
    frame.m_bDownlinkResent |= slice.m_isDownlinkResend;
}

void logOutOfMemory(const char* className, u32 frameId) {
    logMessage(kLogError, "%s %s get frame failed, as fail to alloc buffer, frame index: %u",
               LogTag::kP2pCdn, className, frameId);
}

}  // namespace

std::optional<AVFrame> P2PCdnVideoFrameInfo::frameOfSinglePacket(
    const P2PCdnStreamDataPacket& slice, u32 recvStamp) {
    AVFrame frame;
    noteSlice(frame, slice, recvStamp, true);
    // The view points into the slice, so the bytes are copied once, into host memory.
    const std::string_view payloads[] = {slice.m_payload};
    switch (buildVideoFrame(frame, payloads)) {
        case FrameBuildResult::kBuilt:
            if (p2p::isDebugLogOn()) {
                logMessage(kLogInfo,
                           "%s Generate P2PCdn AVFrame from 1 packets, m_netFrameType %d "
                           "m_bFastAccess %u m_bDownlinkResent %u m_endSliceSeq %llu m_frameType: "
                           "%d m_idx: %d m_capStamp %u, m_pts %u",
                           LogTag::kP2pCdn, static_cast<i32>(frame.m_netFrameType),
                           frame.m_bFastAccess, frame.m_bDownlinkResent, frame.m_endSliceSeq,
                           static_cast<i32>(frame.m_frameType), static_cast<i32>(frame.m_idx),
                           frame.m_capStamp, frame.m_pts);
            }
            return frame;
        case FrameBuildResult::kUnsupportedCodec:
            logMessage(kLogError,
                       "%s VideoFrameInfo get net frame failed, as packets net codec: %d is not "
                       "supported, frame index: %u frametype %d, packet->frametype %d seq %llu",
                       LogTag::kP2pCdn, frame.m_codecType, frame.m_idx,
                       static_cast<i32>(frame.m_frameType), slice.m_frameType, slice.m_sliceSeq);
            break;
        case FrameBuildResult::kOutOfMemory:
            logOutOfMemory("VideoFrameInfo", frame.m_idx);
            break;
    }
    // Both failures end here with no payload attached, so there is nothing to release.
    return std::nullopt;
}

bool P2PCdnVideoFrameInfo::addPacket(const P2PCdnStreamDataPacket& slice, u32 recvStamp) {
    // Has to be read before the piece is added, after which the collection is no longer empty.
    const bool isFirst = m_pieces.empty();
    if (isFirst) {
        // The first slice sets the count that later ones must match and that `isComplete` waits
        // for. If it says 3, a slice that says 4 is refused before it changes anything.
        m_frame.m_packetCount = slice.m_packetCount;
        m_firstRecvStamp = recvStamp;
    } else if (slice.m_packetCount != m_frame.m_packetCount) {
        logMessage(kLogError,
                   "%s P2PCdnVideoFrameInfo packet number is not the same(frame index: %u, "
                   "current: %u, received packet: %u).",
                   LogTag::kP2pCdn, m_frame.m_idx, m_frame.m_packetCount, u32{slice.m_packetCount});
        return false;
    }
    // Comes before `noteSlice`, so a repeated slice alters neither the stamps nor the flags of the
    // frame.
    if (!m_pieces.add(slice.m_indexInFrame, slice.m_payload)) {
        return false;
    }
    noteSlice(m_frame, slice, recvStamp, isFirst);
    return true;
}

// Needs at least one piece, because `buildVideoFrame` reads the first payload.
std::optional<AVFrame> P2PCdnVideoFrameInfo::getNetFrame() const {
    // The payload is attached to this copy. `m_frame` never owns one, which is why `reset` can
    // simply overwrite it.
    AVFrame frame = m_frame;
    switch (buildVideoFrame(frame, m_pieces.payloads())) {
        case FrameBuildResult::kBuilt:
            return frame;
        case FrameBuildResult::kUnsupportedCodec:
            logMessage(kLogError,
                       "%s P2PCdnVideoFrameInfo get net frame failed, as packets net codec: %d is "
                       "not supported, frame index: %u, frametype %d packet.frameType %d "
                       "beginSlice %llu endSlice %llu",
                       LogTag::kP2pCdn, frame.m_codecType, frame.m_idx,
                       static_cast<i32>(frame.m_frameType), static_cast<i32>(frame.m_netFrameType),
                       frame.m_beginSliceSeq, frame.m_endSliceSeq);
            break;
        case FrameBuildResult::kOutOfMemory:
            logOutOfMemory("P2PCdnVideoFrameInfo", frame.m_idx);
            break;
    }
    return std::nullopt;
}

void P2PCdnVideoFrameInfo::reset() {
    m_frame = {};
    m_firstRecvStamp = 0;
    m_pieces.clear();
}

}  // namespace VXMediaTrans
