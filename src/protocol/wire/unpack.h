#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <vxmediatrans/types.h>

#include "protocol/wire/wire_types.h"

namespace VXMediaTrans {

/// Reads values in the wire encoding from bytes that it borrows. Used by one thread at a time.
///
/// It never reads past its input. A read that finds too few bytes sets a sticky flag and yields 0
/// (or, for a string, the bytes that were left): ask hasError() once, at the end, and discard
/// everything that was read when it is set. Bytes after the last field are no error.
class Unpack {
public:
    Unpack(const void* data, size_t size) : m_unread(static_cast<const char*>(data), size) {}
    explicit Unpack(std::string_view bytes) : m_unread(bytes) {}

    u8 popUint8() { return pop<u8>(); }
    u16 popUint16() { return pop<u16>(); }
    u32 popUint32() { return pop<u32>(); }
    u64 popUint64() { return pop<u64>(); }
    std::string popString() { return std::string(readVarString()); }
    std::string popString32() { return std::string(fetch(popUint32())); }
    /// A string as a view into the input.
    std::string_view readVarString() { return fetch(popUint16()); }
    /// The next `count` bytes as a view into the input; all that is left when there are fewer.
    std::string_view fetch(size_t count);

    bool empty() const { return m_unread.empty(); }
    /// The number of bytes left.
    u32 size() const { return static_cast<u32>(m_unread.size()); }
    /// The bytes left, without consuming them.
    std::string_view bytes() const { return m_unread; }
    bool hasError() const { return m_error; }

    // The vocabulary of a record's `fields` function. Pack has the same.

    /// Fields that are always there. A container's elements are added to what it holds; of two
    /// equal keys the first is kept.
    template <class... Fields>
    void operator()(Fields&... fields) {
        (read(fields), ...);
    }

    /// A group that older senders leave out: read whole when any byte is left, else untouched.
    template <class... Fields>
    void trailing(Fields&... fields) {
        if (!empty()) {
            (read(fields), ...);
        }
    }

    /// A trailing group that is read only when at least `minBytes` are left.
    template <class... Fields>
    void trailingIfLeft(size_t minBytes, Fields&... fields) {
        if (size() >= minBytes) {
            (read(fields), ...);
        }
    }

    /// A group that a reader expects only from some version of the message on. A writer always
    /// writes it.
    template <class... Fields>
    void since(bool versionHasIt, Fields&... fields) {
        if (versionHasIt) {
            (read(fields), ...);
        }
    }

    /// A trailing field whose value when absent is not the one that a new record starts with.
    template <class T>
    void trailingOr(T& field, const std::type_identity_t<T>& whenAbsent) {
        field = whenAbsent;
        trailing(field);
    }

    /// Whether there is more of the message; for a writer there always is.
    bool more() const { return !empty(); }

    /// A string with a u32 byte count.
    void longString(std::string& text) { text = fetch(popUint32()); }

    /// A map of containers in which a repeated key adds to the entry already read.
    template <WireMap Map>
    void merging(Map& map) {
        for (u32 count = popUint32(); count != 0 && !m_error; --count) {
            typename Map::key_type key{};
            read(key);
            read(map[std::move(key)]);
        }
    }

private:
    /// Leaves `out` and the position alone when too few bytes are left.
    void popRaw(void* out, size_t count);

    template <class T>
    T pop() {
        T value{};
        popRaw(&value, sizeof value);
        return value;
    }

    template <class T>
    void read(T& value) {
        if constexpr (std::is_same_v<T, bool>) {
            value = popUint8() != 0;
        } else if constexpr (WireScalar<T>) {
            value = pop<T>();
        } else if constexpr (std::is_same_v<T, std::string>) {
            value = readVarString();
        } else if constexpr (WireContainer<T>) {
            // The count is the sender's word: only the bytes that are there bound the loop.
            for (u32 count = popUint32(); count != 0 && !m_error; --count) {
                readElement(value);
            }
        } else if constexpr (SelfMarshalling<T>) {
            value.unmarshal(*this);
        } else {
            T::fields(*this, value);
        }
    }

    template <class Container>
    void readElement(Container& container) {
        if constexpr (WireMap<Container>) {
            typename Container::key_type key{};
            typename Container::mapped_type mapped{};
            (*this)(key, mapped);
            container.try_emplace(std::move(key), std::move(mapped));
        } else if constexpr (WireSet<Container>) {
            typename Container::key_type key{};
            read(key);
            container.insert(std::move(key));
        } else {
            read(container.emplace_back());
        }
    }

    std::string_view m_unread;
    bool m_error = false;
};

/// Reads the values from bytes that have no frame header; false when the bytes are too few.
template <class... Values>
bool unpackFromString(std::string_view bytes, Values&... values) {
    Unpack unpack(bytes);
    unpack(values...);
    return !unpack.hasError();
}

}  // namespace VXMediaTrans
