/*
 * Wraps a packet whose header has been read, so that its handler can decode the body and log under
 * its own name. decodeMessage() is for a body that comes without a packet and logs every failure,
 * while decode() thins its lines through the limits of the handler. All of them judge success by
 * the error flag of the body after the unmarshal.
 */
#include "protocol/handlers/inbound_packet.h"

#include <cstring>

#include "foundation/log.h"
#include "net/link/link_base.h"
#include "protocol/wire/marshallable.h"
#include "protocol/wire/packet_reader.h"
#include "protocol/wire/uri.h"

namespace VXMediaTrans {

bool decodeMessage(Unpack& body, Marshallable& message, const char* funcName, u32 uri) {
    message.unmarshal(body);
    if (body.hasError()) {
        logMessage(kLogInfo, "%s in func %s, uri %u %u", LogTag::kProtocolError, funcName,
                   uriNumber(uri), uriServerType(uri));
    }
    return !body.hasError();
}

// The size is taken here, before a decode reads from the body.
InboundPacket::InboundPacket(PacketReader& reader, LinkBase& link, u32 now, const char* funcName,
                             PacketLogLimits& logLimits)
    : m_reader(reader),
      m_link(link),
      m_now(now),
      m_funcName(funcName),
      m_logLimits(logLimits),
      m_size(reader.body().size() + PacketHeader::kSize) {}

u32 InboundPacket::uri() const {
    return m_reader.uri();
}

u16 InboundPacket::resCode() const {
    return m_reader.resCode();
}

const char* InboundPacket::transportName() const {
    return m_link.isTcp() ? "tcp" : "udp";
}

const char* InboundPacket::handlerName() const {
    // For "A::B::onX" the last colon stands right before "onX", which is the result. It points
    // into m_funcName, so nothing is copied.
    const char* lastColon = std::strrchr(m_funcName, ':');
    return lastColon == nullptr ? m_funcName : lastColon + 1;
}

bool InboundPacket::decode(Marshallable& message) const {
    if (decodeSilently(message)) {
        return true;
    }
    u32 leftOut = 0;
    if (m_logLimits.m_malformed.pass(leftOut, m_now, PacketLogLimits::kSpanMs)) {
        logMessage(kLogInfo, "%s in func %s, uri %u %u%s", LogTag::kProtocolError, m_funcName,
                   uriNumber(uri()), uriServerType(uri()), LeftOutNote(leftOut).c_str());
    }
    return false;
}

bool InboundPacket::decodeSilently(Marshallable& message) const {
    message.unmarshal(m_reader.body());
    return !m_reader.body().hasError();
}

}  // namespace VXMediaTrans
