/*
 * Splits the object in an FLV script tag, coded as AMF0, into a map from property name to the raw
 * bytes of the value, type byte included. `parseScriptObjectData` walks the properties one after
 * another, and `findScriptString` later checks the type byte and strips the header of a string
 * value. Nested objects and arrays are not entered: the first one ends the walk, and the
 * properties before it are kept.
 */
#include "cdn/flv/flv_script_data.h"

#include "foundation/byte_io.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

enum AmfType : u8 {
    kNumber = 0,
    kBoolean = 1,
    kString = 2,
    kObject = 3,
    kReference = 7,
    kEcmaArray = 8,
    kStrictArray = 10,
    kDate = 11,
    kLongString = 12,
};

// An empty name's two length bytes and the end marker 9. The explicit length is needed, as the
// literal begins with a NUL and would otherwise give an empty view.
constexpr std::string_view kObjectEnd("\0\0\x09", 3);
// The type byte and the 16-bit length ahead of a string's text.
constexpr std::size_t kStringHeaderSize = 3;

/// False for a type that cannot be skipped.
bool skipValue(ByteReader& reader) {
    switch (reader.readU8()) {
        case kNumber:
            reader.skip(sizeof(double));
            return true;
        case kBoolean:
            reader.skip(sizeof(u8));
            return true;
        case kString:
            reader.skip(reader.readBe<u16>());
            return true;
        case kReference:
            reader.skip(sizeof(u16));
            return true;
        case kDate:
            reader.skip(sizeof(double) + sizeof(u16));
            return true;
        case kLongString:
            reader.skip(reader.readBe<u32>());
            return true;
        default:
            return false;
    }
}

bool readProperty(ByteReader& reader, std::string_view bytes, ScriptProperties& properties) {
    const std::string_view name = reader.readText(reader.readBe<u16>());
    // Taken before the type byte is read, so a stored value holds at least that byte;
    // `findScriptString` relies on this when it calls `front`.
    const std::size_t start = reader.position();
    const bool isKnownType = skipValue(reader);
    if (!reader.ok()) {
        logMessage(kLogError, "FLV_CHECK_METADATA_SIZE fail, offset = %u, totalSize = %u",
                   static_cast<u32>(start), static_cast<u32>(bytes.size()));
        return false;
    }
    if (isKnownType) {
        properties[std::string(name)] = bytes.substr(start, reader.position() - start);
    }
    return isKnownType;
}

bool isAtObjectEnd(const ByteReader& reader) {
    // Fewer than three bytes cannot hold the end marker, so a missing or cut-off marker also
    // counts as the end.
    return reader.remaining() < kObjectEnd.size() || asText(reader.rest()).starts_with(kObjectEnd);
}

}  // namespace

ScriptProperties parseScriptObjectData(std::string_view bytes, std::size_t offset) {
    ByteReader reader(bytes);
    reader.skip(offset);
    const u8 type = reader.readU8();
    if (type != kObject && type != kEcmaArray && type != kStrictArray) {
        logMessage(kLogError, "parseScriptObjectData fail, curtype = %u", type);
        return {};
    }
    // An ECMA array's count is read just to get past it, and its end marker decides; a strict
    // array stops by the count.
    const u32 count = type == kObject ? 0 : reader.readBe<u32>();

    ScriptProperties properties;
    // The end is tested after a property, not before the first. In an empty object the end marker
    // itself is read as a property with an empty name and type 9, which cannot be skipped, so the
    // result is an empty map.
    for (u32 read = 1; readProperty(reader, bytes, properties); ++read) {
        if (type == kStrictArray ? read >= count : isAtObjectEnd(reader)) {
            logMessage(kLogInfo,
                       "reportDtaFormScriptData parseScriptObjectData success, ret size = %d",
                       static_cast<int>(properties.size()));
            break;
        }
    }
    return properties;
}

std::optional<std::string_view> findScriptString(const ScriptProperties& properties,
                                                 const std::string& name) {
    const auto found = properties.find(name);
    if (found == properties.end() || found->second.front() != kString) {
        return std::nullopt;
    }
    // The bytes 2, 0, 3, "abc" give "abc", and a string of length 0 gives an empty view, not
    // `nullopt`. The view owns nothing, so the bytes behind it must outlive it.
    return found->second.substr(kStringHeaderSize);
}

}  // namespace VXMediaTrans
