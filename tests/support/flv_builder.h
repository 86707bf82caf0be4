/*
 * Builds FLV byte strings to be joined in order, the header and then tags; the video and audio
 * helpers put their codec bytes before the payload and leave the framing to tag.
 */
#pragma once

#include <string>
#include <string_view>

#include "foundation/byte_io.h"

// Pieces of an FLV stream, for tests that need more control than a clip gives.
namespace VXMediaTrans::flv {

inline std::string fileHeader() {
    // The explicit length keeps the zero bytes: nine of header, then four for the size of the tag
    // before the first, 0.
    return {"FLV\x01\x05\0\0\0\x09\0\0\0\0", 13};
}

inline std::string tag(u8 type, u32 stamp, std::string_view data) {
    constexpr u32 kHeaderSize = 11;
    const auto size = static_cast<u32>(data.size());
    std::string bytes;
    // FLV puts the stamp's low 24 bits first and its top byte after them: 0x01020304 becomes 02 03
    // 04 01.
    ByteWriter(bytes)
        .writeU8(type)
        .writeBe<u32, 3>(size)
        .writeBe<u32, 3>(stamp)
        .writeU8(static_cast<u8>(stamp >> 24))
        .writeBe<u32, 3>(0)
        .writeText(data)
        .writeBe<u32>(kHeaderSize + size);
    return bytes;
}

inline std::string videoConfig(const std::string& record) {
    return tag(9, 0, std::string("\x17\0\0\0\0", 5) + record);
}

inline std::string videoFrame(u32 stamp, bool isKeyFrame, const std::string& nalUnits) {
    return tag(9, stamp,
               std::string(isKeyFrame ? "\x17\x01\0\0\0" : "\x27\x01\0\0\0", 5) + nalUnits);
}

inline std::string audioConfig(const std::string& config) {
    return tag(8, 0, std::string("\xaf\0", 2) + config);
}

inline std::string audioFrame(u32 stamp, const std::string& rawFrame) {
    return tag(8, stamp, "\xaf\x01" + rawFrame);
}

}  // namespace VXMediaTrans::flv
