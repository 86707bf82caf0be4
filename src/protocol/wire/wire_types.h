#pragma once

// The kinds of value that the encoding knows.
//
// The encoding has no names, tags or padding: a record is its fields one after the other.
//   integer, enum   little-endian, in its own width; a bool is one byte
//   string          u16 byte count and the bytes (u32 count for a "long string")
//   container       u32 element count and the elements; a map's are key, value in key order
//   record          its fields inline, as its `fields` function lists them

#include <bit>
#include <type_traits>

namespace VXMediaTrans {

static_assert(std::endian::native == std::endian::little,
              "integers are copied to and from the wire as they lie in memory");

class Pack;
class Unpack;

template <class T>
concept WireScalar = std::is_integral_v<T> || std::is_enum_v<T>;

template <class T>
concept WireContainer = requires { typename T::iterator; };

template <class T>
concept WireMap = WireContainer<T> && requires { typename T::mapped_type; };

template <class T>
concept WireSet = WireContainer<T> && !WireMap<T> && requires { typename T::key_type; };

/// A record that writes and reads itself, as opposed to one that only lists its `fields`.
template <class T>
concept SelfMarshalling = requires(const T& record, Pack& pack) { record.marshal(pack); };

/// For the few layouts whose directions differ: `if constexpr (kIsReading<decltype(io)>)`.
template <class Io>
inline constexpr bool kIsReading = std::is_same_v<std::remove_cvref_t<Io>, Unpack>;

}  // namespace VXMediaTrans
