#pragma once

#include <string>

#include "video/downlink/frames/frame_pieces.h"

namespace VXMediaTrans {

struct P2PCdnStreamDataPacket;

/// One frame being put together from slices. Used under its consumer's lock.
class SliceFrameInfo {
public:
    /// False for a repeated slice, and for one that disagrees about the number of slices.
    bool addPacket(const P2PCdnStreamDataPacket& slice, u32 recvStamp);
    bool isComplete() const {
        return m_header.m_packetCount != 0 && m_pieces.count() == m_header.m_packetCount;
    }
    void reset();

    /// The payloads joined in the order of their indexes.
    std::string getData() const;
    /// When the last slice came.
    u32 getRecvStamp() const { return m_header.m_recvStamp; }

protected:
    /// `className` is for log lines.
    explicit SliceFrameInfo(const char* className) : m_className(className) {}

    const FramePieces& pieces() const { return m_pieces; }

private:
    struct Header {
        u32 m_frameId = 0;
        u32 m_packetCount = 0;
        u32 m_recvStamp = 0;
    };

    const char* m_className;
    Header m_header;
    FramePieces m_pieces;
};

}  // namespace VXMediaTrans
