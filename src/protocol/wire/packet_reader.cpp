/*
 * Detects the form of the frame's header and consumes just that header, which leaves m_body at the
 * message.
 */
#include "protocol/wire/packet_reader.h"

namespace VXMediaTrans {

void PacketReader::readHeader() {
    m_compact = isCompactFrame(m_body.bytes().data(), m_body.size());
    if (!m_compact) {
        m_body(m_header);
        return;
    }
    constexpr u32 kUriMask = (1U << PacketHeader::kCompactUriBits) - 1;
    const u32 word = m_body.popUint16();
    m_header.m_length = word >> PacketHeader::kCompactUriBits;
    // The word 0x0123 gives uri 3. This form has no result code, so resCode() stays kResSuccess.
    m_header.m_uri = word & kUriMask;
}

}  // namespace VXMediaTrans
