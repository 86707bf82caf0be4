#pragma once

#include <cstdarg>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <vxmediatrans/types.h>

// Text functions on byte strings. None depends on the host's locale or throws on bad input.
namespace VXMediaTrans {

inline std::string intToString(i32 value) {
    return std::to_string(value);
}
inline std::string uintToString(u32 value) {
    return std::to_string(value);
}
inline std::string uint64ToString(u64 value) {
    return std::to_string(value);
}

/// Reads hexadecimal digits of either case. Any other character counts as 0, and overflow wraps.
int hexStringToInt(std::string_view text);

std::string toLowerAscii(std::string_view text);
bool lessNoCase(std::string_view left, std::string_view right);
bool equalsNoCase(std::string_view left, std::string_view right);

/// Orders the keys of a map without regard to ASCII case.
struct LessNoCase {
    using is_transparent = void;
    bool operator()(std::string_view left, std::string_view right) const {
        return lessNoCase(left, right);
    }
};

/// The pieces between separators, empty ones included, except for an empty last piece.
std::vector<std::string> splitString(std::string_view text, std::string_view separator);

/// Formats into a string of whatever length it takes.
[[gnu::format(printf, 1, 2)]] std::string formatText(const char* format, ...);

/// Formats into a buffer, cutting and always terminating. Returns the length of the uncut text.
[[gnu::format(printf, 3, 4)]] int formatString(char* buffer, std::size_t size, const char* format,
                                               ...);
[[gnu::format(printf, 3, 0)]] int vformatString(char* buffer, std::size_t size, const char* format,
                                                va_list arguments);

/// Copies at most `size` - 1 characters and a terminator. Returns the length of the source.
int copyString(char* destination, std::string_view source, std::size_t size);

/// Returns the bytes as "0A FF 01 " and logs the first 4800 of them, 40 to a line.
std::string hexDump(const char* caption, const void* data, std::size_t length);

/// Reads "id_value". The outputs change only when both numbers are there.
bool parseIdValuePair(std::string_view text, u64& id, u32& value);

/// Adds the pairs of "id_value,id_value" to the map and returns its size. A bad pair before the
/// last comma ends the parse with 0; a bad last pair is skipped.
int parseCommaList(std::string_view text, std::map<u64, u32>& values);

/// The three values as a 12-byte key, each little-endian.
std::string packKey3(u32 first, u32 second, u32 third);

/// A key of `packKey3` as "1_2_3"; empty when it is too short.
std::string packedKeyToString(std::string_view key);

}  // namespace VXMediaTrans
