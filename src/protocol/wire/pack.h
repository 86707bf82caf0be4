#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <vxmediatrans/types.h>

#include "protocol/wire/pack_buffer.h"
#include "protocol/wire/wire_types.h"

namespace VXMediaTrans {

/// Appends values to a PackBuffer in the wire encoding. Used by one thread at a time.
///
/// A write that cannot be stored sets a sticky flag and writing goes on: ask hasError() once, at
/// the end, and send nothing when it is set.
class Pack {
public:
    /// Starts at the buffer's end, after `headroom` zero bytes that are left for a header.
    explicit Pack(PackBuffer& buffer, size_t headroom = 0);

    void pushUint8(u8 value) { append(&value, sizeof value); }
    void pushUint16(u16 value) { append(&value, sizeof value); }
    void pushUint32(u32 value) { append(&value, sizeof value); }
    void pushUint64(u64 value) { append(&value, sizeof value); }
    /// The most bytes that a text can have: its count goes in 16 bits.
    static constexpr size_t kMaxStringBytes = 65535;

    /// A text of more than kMaxStringBytes is an error and is written empty.
    void pushString(std::string_view text);
    void pushString32(std::string_view text);
    /// Raw bytes, without a count.
    void append(const void* bytes, size_t count);

    /// Positions count from the start of the buffer. Each returns the position after the bytes.
    size_t replace(size_t pos, const void* bytes, size_t count);
    size_t replaceUint16(size_t pos, u16 value) { return replace(pos, &value, sizeof value); }
    size_t replaceUint32(size_t pos, u32 value) { return replace(pos, &value, sizeof value); }

    /// The bytes that this writer has produced.
    const char* data() const { return m_buffer.data() + m_start; }
    u32 size() const { return m_buffer.size() - m_start; }
    std::string_view bytes() const { return {data(), size()}; }

    bool hasError() const { return m_error; }
    void clearError() { m_error = false; }

    // The vocabulary of a record's `fields` function. Unpack has the same, and explains it.

    template <class... Fields>
    void operator()(const Fields&... fields) {
        (write(fields), ...);
    }

    template <class... Fields>
    void trailing(const Fields&... fields) {
        (write(fields), ...);
    }

    template <class... Fields>
    void trailingIfLeft(size_t /*minBytes*/, const Fields&... fields) {
        (write(fields), ...);
    }

    template <class... Fields>
    void since(bool /*versionHasIt*/, const Fields&... fields) {
        (write(fields), ...);
    }

    template <class T>
    void trailingOr(const T& field, const std::type_identity_t<T>& /*whenAbsent*/) {
        write(field);
    }

    bool more() const { return true; }

    void longString(std::string_view text) { pushString32(text); }

    template <WireMap Map>
    void merging(const Map& map) {
        write(map);
    }

private:
    template <class T>
    void write(const T& value) {
        if constexpr (WireScalar<T>) {
            append(&value, sizeof value);
        } else if constexpr (std::is_same_v<T, std::string>) {
            pushString(value);
        } else if constexpr (WireContainer<T>) {
            writeElements(value);
        } else if constexpr (SelfMarshalling<T>) {
            value.marshal(*this);
        } else {
            T::fields(*this, value);
        }
    }

    template <class Container>
    void writeElements(const Container& container) {
        pushUint32(static_cast<u32>(container.size()));
        for (const auto& element : container) {
            if constexpr (WireMap<Container>) {
                write(element.first);
                write(element.second);
            } else {
                write(element);
            }
        }
    }

    PackBuffer& m_buffer;
    u32 m_start = 0;
    bool m_error = false;
};

/// The wire bytes of the values, without a frame header; empty when they cannot be written.
template <class... Values>
std::string packToString(const Values&... values) {
    PackBuffer buffer;
    Pack pack(buffer);
    pack(values...);
    return pack.hasError() ? std::string() : std::string(pack.bytes());
}

}  // namespace VXMediaTrans
