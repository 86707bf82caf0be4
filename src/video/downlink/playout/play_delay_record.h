/*
 * Builds the delay record of a frame from its own fields and one draw time: the stamps up to the
 * end of decoding are copied, and the render steps all get the time that the caller gives.
 */
#pragma once

#include <vxmediatrans/av_frame.h>
#include <vxmediatrans/requests/video_play.h>

namespace VXMediaTrans {

/// The way of a frame that the module itself counts as drawn at `drawStamp`.
inline PlayDelayRecord makePlayDelayRecord(const AVFrame& frame, u32 drawStamp) {
    // The three render stamps are equal, so the steps between them take 0 ms in this record, while
    // the wait from m_decodedStamp to drawStamp stays visible.
    return {
        .m_frameId = frame.m_idx,
        .m_frameType = frame.m_frameType,
        .m_capStamp = frame.m_capStamp,
        .m_recvStamp = frame.m_recvStamp,
        .m_pendingStamp = frame.m_pendingStamp,
        .m_decodeStamp = frame.m_decodeStamp,
        .m_decodedStamp = frame.m_decodedStamp,
        .m_preRenderStamp = drawStamp,
        .m_inRenderQueueStamp = drawStamp,
        .m_drawStamp = drawStamp,
        .m_decodeIndex = frame.m_decodeIdx,
        .m_pts = frame.m_pts,
        .m_fastAccess = frame.m_bFastAccess,
        .m_hasNetTime = frame.m_hasNetTime,
        .m_netRecvTime = frame.m_netRecvTime,
        .m_hasSeiDelay = frame.m_hasSeiDelay,
        .m_seiDtsOffset = frame.m_seiDtsOffset,
        .m_seiStage1 = frame.m_seiStage1,
        .m_seiStage2 = frame.m_seiStage2,
        .m_seiStage3 = frame.m_seiStage3,
        .m_uploaderType = frame.m_uploaderType,
        .m_encoderSource = frame.m_encoderSource,
        .m_seiLastPStamp = frame.m_seiLastPStamp,
    };
}

}  // namespace VXMediaTrans
