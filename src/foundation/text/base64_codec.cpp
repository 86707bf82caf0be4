/*
 * Converts between bytes and Base64 text group by group: three bytes are packed into a 24-bit
 * number and come out as four characters, or the reverse. The public functions cut the input into
 * groups and deal with line breaks, and the group helpers append to the output string.
 */
#include "foundation/text/base64_codec.h"

#include <vxmediatrans/types.h>

namespace VXMediaTrans::Base64Codec {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPadding = '=';
constexpr std::size_t kGroupBytes = 3;
constexpr std::size_t kGroupCharacters = 4;
constexpr std::size_t kBytesPerLine = 57;  // 76 characters

void encodeGroup(std::string_view group, std::string& text) {
    u32 bits = 0;
    for (std::size_t index = 0; index < kGroupBytes; ++index) {
        bits = bits << 8 | (index < group.size() ? static_cast<u8>(group[index]) : 0U);
    }
    for (std::size_t index = 0; index < kGroupCharacters; ++index) {
        // A group of n bytes gives n + 1 characters, then padding: the single byte 0x4D makes the
        // bits 0x4D0000, so the indexes 19 and 16, and the text "TQ==".
        text += index <= group.size() ? kAlphabet[bits >> (18 - 6 * index) & 0x3f] : kPadding;
    }
}

void decodeGroup(std::string_view group, std::string& bytes) {
    u32 bits = 0;
    for (std::size_t index = 0; index < kGroupCharacters; ++index) {
        const std::size_t value = index < group.size() ? kAlphabet.find(group[index]) : 0;
        bits = bits << 6 | (value == std::string_view::npos ? 0 : static_cast<u32>(value));
    }
    for (std::size_t index = 1; index < group.size(); ++index) {
        // Characters yield one byte fewer than their number, less the padding: "TQ==" gives only
        // 0x4D, and a lone character gives nothing.
        if (index == 1 || group[index] != kPadding) {
            bytes += static_cast<char>(bits >> (24 - 8 * index));
        }
    }
}

}  // namespace

std::string encode(std::string_view bytes, bool lineBreaks) {
    std::string text;
    for (std::size_t start = 0; start < bytes.size(); start += kGroupBytes) {
        // 57 is a multiple of 3, so a break falls between groups, where `decode` skips it.
        if (lineBreaks && start != 0 && start % kBytesPerLine == 0) {
            text += '\n';
        }
        encodeGroup(bytes.substr(start, kGroupBytes), text);
    }
    return text;
}

std::string decode(std::string_view text) {
    std::string bytes;
    std::size_t start = text.find_first_not_of("\r\n");
    while (start != std::string_view::npos) {
        decodeGroup(text.substr(start, kGroupCharacters), bytes);
        start = text.find_first_not_of("\r\n", start + kGroupCharacters);
    }
    return bytes;
}

}  // namespace VXMediaTrans::Base64Codec
