#pragma once

#include <cstddef>
#include <string_view>

#include "protocol/wire/packet_header.h"
#include "protocol/wire/unpack.h"

namespace VXMediaTrans {

/// Takes one received frame apart. It borrows the bytes, which may be of any number: a header
/// that is cut short leaves the body in error.
class PacketReader {
public:
    PacketReader(const void* data, size_t size) : m_body(data, size) {}
    explicit PacketReader(std::string_view frame) : m_body(frame) {}

    /// Call once. The length is not compared with the bytes: the connection has cut by it already.
    void readHeader();

    u32 uri() const { return m_header.m_uri; }
    u32 length() const { return m_header.m_length; }
    u16 resCode() const { return m_header.m_resCode; }

    /// Stands at the first byte of the message once the header has been read.
    Unpack& body() { return m_body; }

private:
    PacketHeader m_header;
    Unpack m_body;
    bool m_compact = false;
};

}  // namespace VXMediaTrans
