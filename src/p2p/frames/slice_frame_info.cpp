#include "p2p/frames/slice_frame_info.h"

#include "foundation/log.h"
#include "protocol/messages/slice.h"

namespace VXMediaTrans {

bool SliceFrameInfo::addPacket(const P2PCdnStreamDataPacket& slice, u32 recvStamp) {
    if (m_pieces.empty()) {
        m_header.m_frameId = slice.m_frameId;
        m_header.m_packetCount = slice.m_packetCount;
    } else if (slice.m_packetCount != m_header.m_packetCount) {
        logMessage(kLogError,
                   "%s %s packet number is not the same(frame index: %u, current: %u, received "
                   "packet: %u).",
                   LogTag::kP2pCdn, m_className, m_header.m_frameId, m_header.m_packetCount,
                   u32{slice.m_packetCount});
        return false;
    }
    if (!m_pieces.add(slice.m_indexInFrame, slice.m_payload)) {
        return false;
    }
    m_header.m_recvStamp = recvStamp;
    return true;
}

void SliceFrameInfo::reset() {
    m_header = {};
    m_pieces.clear();
}

std::string SliceFrameInfo::getData() const {
    std::string data;
    for (const std::string_view payload : m_pieces.payloads()) {
        data += payload;
    }
    return data;
}

}  // namespace VXMediaTrans
