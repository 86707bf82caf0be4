#pragma once

#include <string>
#include <string_view>

namespace VXMediaTrans {

/// Base64 with the standard alphabet and padding.
namespace Base64Codec {

/// With `lineBreaks`, lines are 76 characters long and the last has no line break.
std::string encode(std::string_view bytes, bool lineBreaks = false);

/// Skips CR and LF between groups. It refuses nothing: a foreign character counts as 0, and a short
/// last group is read as if it were padded.
std::string decode(std::string_view text);

}  // namespace Base64Codec

inline std::string base64Encode(std::string_view bytes) {
    return Base64Codec::encode(bytes);
}

}  // namespace VXMediaTrans
