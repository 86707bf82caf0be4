#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <vxmediatrans/types.h>

// Readers and writers for the byte formats outside the proxy protocol: FLV, AMF, codec headers.
namespace VXMediaTrans {

inline std::span<const u8> asBytes(std::string_view text) {
    return {reinterpret_cast<const u8*>(text.data()), text.size()};
}

inline std::string_view asText(std::span<const u8> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// Reads from bytes that it borrows. A read past the end gives zero or nothing and fails the
/// reader for good, so a parser may read a whole record and test `ok()` once.
class ByteReader {
public:
    explicit ByteReader(std::span<const u8> bytes) : m_bytes(bytes) {}
    explicit ByteReader(std::string_view bytes) : m_bytes(asBytes(bytes)) {}
    explicit ByteReader(std::string&&) = delete;
    explicit ByteReader(const std::string& bytes) : m_bytes(asBytes(bytes)) {}

    bool ok() const { return m_ok; }
    std::size_t position() const { return m_position; }
    std::size_t remaining() const { return m_ok ? m_bytes.size() - m_position : 0; }

    /// The unread bytes, which stay unread.
    std::span<const u8> rest() const { return m_bytes.subspan(m_position, remaining()); }

    std::span<const u8> readBytes(std::size_t count) {
        if (count > remaining()) {
            m_ok = false;
            return {};
        }
        m_position += count;
        return m_bytes.subspan(m_position - count, count);
    }

    std::string_view readText(std::size_t count) { return asText(readBytes(count)); }
    void skip(std::size_t count) { readBytes(count); }
    u8 readU8() { return readBe<u8>(); }

    /// Big-endian; `readBe<u32, 3>()` reads a 24-bit number.
    template <std::unsigned_integral T, std::size_t kWidth = sizeof(T)>
    T readBe() {
        static_assert(kWidth <= sizeof(T));
        u64 value = 0;
        for (const u8 byte : readBytes(kWidth)) {
            value = value << 8 | byte;
        }
        return static_cast<T>(value);
    }

    template <std::unsigned_integral T, std::size_t kWidth = sizeof(T)>
    T readLe() {
        static_assert(kWidth <= sizeof(T));
        u64 value = 0;
        u32 shift = 0;
        for (const u8 byte : readBytes(kWidth)) {
            value |= u64{byte} << shift;
            shift += 8;
        }
        return static_cast<T>(value);
    }

    double readDoubleBe() { return std::bit_cast<double>(readBe<u64>()); }

private:
    std::span<const u8> m_bytes;
    std::size_t m_position = 0;
    bool m_ok = true;
};

/// Appends to a `std::string` or a `std::vector<u8>` that it borrows, so it cannot overrun.
template <typename Buffer>
class ByteWriter {
public:
    explicit ByteWriter(Buffer& buffer) : m_buffer(buffer) {}

    ByteWriter& writeU8(u8 value) {
        m_buffer.push_back(static_cast<typename Buffer::value_type>(value));
        return *this;
    }

    /// Big-endian; `writeBe<u32, 3>(n)` writes the low 24 bits. The width is always spelled out.
    template <std::unsigned_integral T, std::size_t kWidth = sizeof(T)>
    ByteWriter& writeBe(std::type_identity_t<T> value) {
        static_assert(kWidth <= sizeof(T));
        for (std::size_t index = kWidth; index-- > 0;) {
            writeU8(static_cast<u8>(value >> (8 * index)));
        }
        return *this;
    }

    template <std::unsigned_integral T, std::size_t kWidth = sizeof(T)>
    ByteWriter& writeLe(std::type_identity_t<T> value) {
        static_assert(kWidth <= sizeof(T));
        for (std::size_t index = 0; index < kWidth; ++index) {
            writeU8(static_cast<u8>(value >> (8 * index)));
        }
        return *this;
    }

    ByteWriter& writeDoubleBe(double value) { return writeBe<u64>(std::bit_cast<u64>(value)); }

    ByteWriter& writeBytes(std::span<const u8> bytes) {
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
        return *this;
    }

    ByteWriter& writeText(std::string_view text) { return writeBytes(asBytes(text)); }

private:
    Buffer& m_buffer;
};

}  // namespace VXMediaTrans
