#pragma once

#include <string>
#include <string_view>

#include "protocol/wire/marshallable.h"
#include "protocol/wire/pack.h"
#include "protocol/wire/pack_buffer.h"
#include "protocol/wire/packet_header.h"

namespace VXMediaTrans {

/// Builds outgoing frames, one at a time, in a buffer that it keeps: reset(), marshal(),
/// writeHeader(), then send bytes() unless hasError(). The body is written behind room that is left
/// for the header, so it is never moved. A writer that is shared needs its owner's lock.
class PacketWriter {
public:
    PacketWriter() = default;
    /// Starts with the body marshalled; writeHeader() completes the frame.
    PacketWriter(u32 uri, const Marshallable& message) { marshal(uri, message); }

    PacketWriter(const PacketWriter&) = delete;
    PacketWriter& operator=(const PacketWriter&) = delete;

    void reset();
    void marshal(u32 uri, const Marshallable& message);
    void writeHeader();

    static constexpr u32 headerSize() { return PacketHeader::kSize; }
    u32 bodySize() const { return m_bodyPack.size(); }

    /// The whole frame.
    const char* data() const { return m_buffer.data(); }
    u32 size() const { return m_buffer.size(); }
    std::string_view bytes() const { return {data(), size()}; }

    bool hasError() const { return m_headerPack.hasError() || m_bodyPack.hasError(); }

private:
    u32 m_uri = 0;
    PackBuffer m_buffer;
    Pack m_headerPack{m_buffer};
    Pack m_bodyPack{m_buffer, PacketHeader::kSize};
};

/// Builds the whole frame of a message. False when it could not be written: do not send `out`.
bool marshalToString(const Marshallable& message, u32 uri, std::string& out);

}  // namespace VXMediaTrans
