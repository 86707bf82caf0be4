#pragma once

#include <cctype>
#include <string>
#include <string_view>

namespace VXMediaTrans {

/// The bytes that a text such as "0a00 ff" spells out; spaces are for the reader.
inline std::string fromHex(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
            digits += c;
        }
    }
    std::string bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
    }
    return bytes;
}

}  // namespace VXMediaTrans
