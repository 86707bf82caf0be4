#include "protocol/messages/slice.h"

#include "protocol/messages/stream_data.h"

namespace VXMediaTrans {

u8 P2PCdnStreamDataPacket::calcCheckByte() const {
    const auto over = [this](auto... kindFields) {
        return headerCheckByte(m_sliceSeq, static_cast<u8>(m_kind), m_uid, m_streamId,
                               kindFields...);
    };
    switch (m_kind) {
        case SliceKind::kVideo:
            return over(m_packedWord, m_packetCount, m_frameId);
        case SliceKind::kAudio:
            return over(m_word);
        default:
            return over();
    }
}

void P2PCdnStreamDataPacket::reset() {
    resetKeepingMemory(*this, &P2PCdnStreamDataPacket::m_payload);
}

}  // namespace VXMediaTrans
