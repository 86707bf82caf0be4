#pragma once

#include <cstddef>

#include <vxmediatrans/types.h>

#include "foundation/counters.h"

namespace VXMediaTrans {

class LinkBase;
class Marshallable;
class PacketReader;
class Unpack;

/// Reads a message from its body. A body that is cut short is logged under the handler's name.
bool decodeMessage(Unpack& body, Marshallable& message, const char* funcName, u32 uri);

/// Thins the lines that a flood of one message could bring, one set for each handler: the first of
/// each is logged whole, then one in `kPacketsPerLine`, or the first after `kSpanMs` of none
/// logged, with the count of those left out. Refusals are thinned by their result code.
struct PacketLogLimits {
    static constexpr u32 kPacketsPerLine = 1000;
    static constexpr u32 kSpanMs = 10'000;
    static constexpr std::size_t kCodesApart = 4;

    EveryNthPerKey<u16, kCodesApart, kPacketsPerLine, kSpanMs> m_refused;
    EveryNth m_malformed{kPacketsPerLine};
};

/// A frame on its way from a proxy link to its handler. It borrows everything it is given.
class InboundPacket {
public:
    /// The reader has read the header; the limits are those of the packet's handler.
    InboundPacket(PacketReader& reader, LinkBase& link, u32 now, const char* funcName,
                  PacketLogLimits& logLimits);

    u32 uri() const;
    u16 resCode() const;
    /// The size for flow statistics: the body and a full header.
    u32 size() const { return m_size; }
    LinkBase& link() const { return m_link; }
    /// The module clock when the packet was taken from its link.
    u32 now() const { return m_now; }
    /// "tcp" or "udp".
    const char* transportName() const;
    /// The qualified name of the handler, for its log lines.
    const char* funcName() const { return m_funcName; }
    /// The last part of that name.
    const char* handlerName() const;
    PacketLogLimits& logLimits() const { return m_logLimits; }

    /// Reads the body, which can be done once. A bad one is logged.
    bool decode(Marshallable& message) const;
    /// The same for a handler that has a log line of its own.
    bool decodeSilently(Marshallable& message) const;

private:
    PacketReader& m_reader;
    LinkBase& m_link;
    u32 m_now;
    const char* m_funcName;
    PacketLogLimits& m_logLimits;
    u32 m_size;
};

}  // namespace VXMediaTrans
