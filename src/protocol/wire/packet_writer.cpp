/*
 * Assembles a frame in one buffer through two Packs: the body is appended, then the header is
 * written over the room in front.
 */
#include "protocol/wire/packet_writer.h"

namespace VXMediaTrans {

void PacketWriter::reset() {
    // Cuts the old body off but keeps the header's room, so the start that m_bodyPack remembers
    // stays right.
    m_buffer.reserve(headerSize());
    m_headerPack.clearError();
    m_bodyPack.clearError();
}

void PacketWriter::marshal(u32 uri, const Marshallable& message) {
    m_uri = uri;
    message.marshal(m_bodyPack);
}

void PacketWriter::writeHeader() {
    // size() counts header and body, so the body must be complete by now.
    size_t pos = m_headerPack.replaceUint32(0, size());
    pos = m_headerPack.replaceUint32(pos, m_uri);
    m_headerPack.replaceUint16(pos, kResSuccess);
}

bool marshalToString(const Marshallable& message, u32 uri, std::string& out) {
    PacketWriter writer(uri, message);
    writer.writeHeader();
    out = writer.bytes();
    return !writer.hasError();
}

}  // namespace VXMediaTrans
