#pragma once

#include <optional>

#include <vxmediatrans/av_frame.h>

#include "video/downlink/frames/frame_pieces.h"

namespace VXMediaTrans {

struct P2PCdnStreamDataPacket;

/// One video frame being put together from P2P-CDN slices. Pooled; used under its parser's lock.
class P2PCdnVideoFrameInfo {
public:
    /// The frame that a slice holds all of, made without an intermediate copy.
    static std::optional<AVFrame> frameOfSinglePacket(const P2PCdnStreamDataPacket& slice,
                                                      u32 recvStamp);

    /// False for a repeated slice, and for one that disagrees about the number of slices.
    bool addPacket(const P2PCdnStreamDataPacket& slice, u32 recvStamp);
    bool isComplete() const { return !m_pieces.empty() && m_pieces.count() == getPacketCount(); }
    /// The complete frame, whose payload passes to the caller; nothing when the codec is not
    /// supported or the host has no memory.
    std::optional<AVFrame> getNetFrame() const;

    u32 getPacketCount() const { return m_frame.m_packetCount; }
    /// The highest slice sequence so far; 0 without any.
    u64 getEndSliceSeq() const { return m_frame.m_endSliceSeq; }
    /// When its first slice came; 0 without any.
    u32 getFirstRecvStamp() const { return m_firstRecvStamp; }

    void reset();

private:
    AVFrame m_frame;  ///< What the slices say about it; no payload.
    u32 m_firstRecvStamp = 0;
    FramePieces m_pieces;
};

}  // namespace VXMediaTrans
