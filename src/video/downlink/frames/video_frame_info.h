#pragma once

#include <optional>

#include <vxmediatrans/av_frame.h>

#include "video/downlink/frames/frame_pieces.h"

namespace VXMediaTrans {

struct PStreamData3;

/// One video frame being put together from proxy packets. Pooled; used under its parser's lock.
class VideoFrameInfo {
public:
    /// The frame that a packet holds all of, made without an intermediate copy.
    static std::optional<AVFrame> frameOfSinglePacket(const PStreamData3& packet, u32 recvStamp);

    /// False for a repeated packet, and for one that disagrees about the number of packets.
    bool addPacket(const PStreamData3& packet, u32 recvStamp);
    bool isComplete() const { return m_packetCount != 0 && m_pieces.count() == m_packetCount; }
    /// The complete frame, whose payload passes to the caller; nothing when the codec is not
    /// supported or the host has no memory.
    std::optional<AVFrame> getNetFrame() const;

    // Of the packets so far; 0 without any.
    u32 getFirstSeq() const;
    u32 getLastSeq() const;
    u32 getPacketCount() const { return m_packetCount; }
    /// When its first packet came; 0 without any.
    u32 getFirstRecvStamp() const { return m_firstRecvStamp; }

    void reset();

private:
    AVFrame m_frame;  ///< What the packets say about it; no payload.
    u32 m_packetCount = 0;
    u32 m_firstRecvStamp = 0;
    u32 m_anchorSeq = 0;  ///< Pieces are placed relative to it, so a frame may span the wrap.
    FramePieces m_pieces;
};

}  // namespace VXMediaTrans
