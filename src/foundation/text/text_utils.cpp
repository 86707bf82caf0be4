/*
 * Supplies the text helpers that the logging, parsing and masking code builds on: case-blind
 * comparison, printf-style formatting, splitting, number pairs and packed keys. The formatting
 * functions all end in `vformatString`, and the pair parsers share a helper that takes numbers off
 * the front of a view. Bad input shows in the return value or is read as zero.
 */
#include "foundation/text/text_utils.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "foundation/byte_io.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

// Returns an unsigned byte, so that in comparisons bytes from 0x80 up sort after ASCII whether or
// not `char` is signed.
u8 lowerAscii(char character) {
    const bool upper = character >= 'A' && character <= 'Z';
    return static_cast<u8>(upper ? character - 'A' + 'a' : character);
}

/// Takes blanks and a decimal number off the front of the text.
template <typename T>
bool consumeNumber(std::string_view& text, T& number) {
    text.remove_prefix(std::min(text.find_first_not_of(" \t\r\n"), text.size()));
    // Without digits `end` stays at the start, and a number too large for T is an error. As T is
    // unsigned here, a minus sign is refused as well.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return error == std::errc();
}

}  // namespace

int hexStringToInt(std::string_view text) {
    u32 value = 0;
    for (const char& character : text) {
        u32 digit = 0;
        // On failure `from_chars` leaves `digit` at 0, so "1G" gives 1 * 16 + 0 = 16.
        std::from_chars(&character, &character + 1, digit, 16);
        value = value * 16 + digit;
    }
    return static_cast<int>(value);
}

std::string toLowerAscii(std::string_view text) {
    std::string lower(text);
    std::ranges::transform(lower, lower.begin(), lowerAscii);
    return lower;
}

bool lessNoCase(std::string_view left, std::string_view right) {
    return std::ranges::lexicographical_compare(left, right, {}, lowerAscii, lowerAscii);
}

bool equalsNoCase(std::string_view left, std::string_view right) {
    return std::ranges::equal(left, right, {}, lowerAscii, lowerAscii);
}

std::vector<std::string> splitString(std::string_view text, std::string_view separator) {
    std::vector<std::string> pieces;
    while (!text.empty()) {
        // An empty separator would be found at 0 and take nothing off, so the loop would not end;
        // the whole text becomes one piece instead.
        const std::size_t end = separator.empty() ? std::string_view::npos : text.find(separator);
        pieces.emplace_back(text.substr(0, end));
        // A separator at the end leaves the view empty and stops the loop: "a,,b," gives "a", ""
        // and "b".
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + separator.size());
    }
    return pieces;
}

std::string formatText(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    // A first pass without a buffer only measures. It uses up the argument list, which is why the
    // list is started again for the second pass.
    const int length = vformatString(nullptr, 0, format, arguments);
    va_end(arguments);

    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    va_start(arguments, format);
    // The extra byte is the string's own terminator, which `vsnprintf` overwrites with another
    // zero.
    vformatString(text.data(), text.size() + 1, format, arguments);
    va_end(arguments);
    return text;
}

int formatString(char* buffer, std::size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = vformatString(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

int vformatString(char* buffer, std::size_t size, const char* format, va_list arguments) {
    return std::vsnprintf(buffer, size, format, arguments);
}

int copyString(char* destination, std::string_view source, std::size_t size) {
    if (size > 0) {
        // `copy` returns the number of characters copied, which is where the zero belongs. "hello"
        // with size 4 leaves "hel" and returns 5, so a result of `size` or more means that the
        // text was cut.
        destination[source.copy(destination, size - 1)] = '\0';
    }
    return static_cast<int>(source.size());
}

std::string hexDump(const char* caption, const void* data, std::size_t length) {
    constexpr std::size_t kLineLength = 120;
    constexpr std::size_t kMaxLines = 120;

    std::string text;
    text.reserve(length * 3);
    for (const u8 byte : std::span(static_cast<const u8*>(data), length)) {
        text += {kHexDigits[byte >> 4], kHexDigits[byte & 0xf], ' '};
    }

    // A byte takes three characters, so a line of 120 holds 40 bytes. The limit applies to the log
    // alone; the returned text is complete.
    const std::size_t loggedLength = std::min(text.size(), kLineLength * kMaxLines);
    std::size_t start = 0;
    // The test comes last so that empty data still logs one line with the caption.
    do {
        logMessage(kLogInfo, "%s: %s", caption, text.substr(start, kLineLength).c_str());
        start += kLineLength;
    } while (start < loggedLength);
    return text;
}

bool parseIdValuePair(std::string_view text, u64& id, u32& value) {
    u64 parsedId = 0;
    u32 parsedValue = 0;
    if (!consumeNumber(text, parsedId) || !text.starts_with('_')) {
        return false;
    }
    text.remove_prefix(1);
    // Blanks before either number are skipped and whatever follows the second is ignored: " 12_
    // 34x" gives 12 and 34.
    if (!consumeNumber(text, parsedValue)) {
        return false;
    }
    id = parsedId;
    value = parsedValue;
    return true;
}

int parseCommaList(std::string_view text, std::map<u64, u32>& values) {
    while (true) {
        const std::size_t comma = text.find(',');
        u64 id = 0;
        u32 value = 0;
        const bool parsed = parseIdValuePair(text.substr(0, comma), id, value);
        if (parsed) {
            // A repeated id keeps its last value. Pairs stored before a bad one stay in the map
            // even though the result is then 0.
            values[id] = value;
        }
        if (comma == std::string_view::npos) {
            // Counts entries that were in the map before the call too. "1_2," returns 1 for an
            // empty map, as the empty last pair is skipped.
            return static_cast<int>(values.size());
        }
        if (!parsed) {
            return 0;
        }
        text.remove_prefix(comma + 1);
    }
}

std::string packKey3(u32 first, u32 second, u32 third) {
    std::string key;
    ByteWriter(key).writeLe<u32>(first).writeLe<u32>(second).writeLe<u32>(third);
    return key;
}

std::string packedKeyToString(std::string_view key) {
    ByteReader reader(key);
    const u32 first = reader.readLe<u32>();
    const u32 second = reader.readLe<u32>();
    const u32 third = reader.readLe<u32>();
    // Asked once after the three reads, so a shortage in any of them gives the empty text.
    return reader.ok() ? formatText("%u_%u_%u", first, second, third) : std::string();
}

}  // namespace VXMediaTrans
