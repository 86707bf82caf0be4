/*
 * Finds the header byte of the first slice in an FLV video payload and tells from it whether a
 * frame is a reference and whether it is a RASL picture. Both questions go through
 * getValidSliceNalTypeByte(), which checks the size, skips the headers and picks the walk for the
 * codec. Whatever is not H.265 is walked as H.264 there, so callers must sort out other codecs
 * first. When no slice is found, the frame counts as a reference and not as RASL.
 */
#include "video/downlink/playout/slice_header.h"

#include <algorithm>
#include <optional>
#include <span>

#include "foundation/byte_io.h"
#include "foundation/flv.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/text/text_utils.h"

namespace VXMediaTrans {
namespace {

/// The video header of an FLV tag: frame type and codec, packet type, composition time.
constexpr u32 kVideoHeaderSize = 5;
/// The FLV tag header and the video header in front of the NAL units.
constexpr u32 kPayloadHeaderSize = flv::kTagHeaderSize + kVideoHeaderSize;
constexpr u32 kNalPrefixSize = 4;
constexpr u32 kMaxDumpedBytes = 50;

constexpr u8 kH264TypeMask = 0x1F;
constexpr u8 kH264RefIdcMask = 0x60;
constexpr u8 kH264FirstSliceType = 1;
constexpr u8 kH264LastSliceType = 5;

constexpr u8 kH265RaslN = 8;
constexpr u8 kH265RaslR = 9;
constexpr u8 kH265LastNonReferenceType = 14;
constexpr u8 kH265LastSliceType = 21;

// The type sits in the six bits above the lowest one: 0x12 gives 9, a RASL picture, and 0x26 gives
// 19, an IDR.
u8 h265Type(u8 header) {
    return (header >> 1) & 0x3F;
}

/// H.265 units follow start codes. A four-byte code ends in the three-byte one.
std::optional<u8> findH265Slice(std::span<const u8> units) {
    // The bound keeps the byte behind the start code inside the span.
    for (std::size_t at = 0; at + 3 < units.size(); ++at) {
        const bool isStartCode = units[at] == 0 && units[at + 1] == 0 && units[at + 2] == 1;
        if (isStartCode && h265Type(units[at + 3]) <= kH265LastSliceType) {
            return units[at + 3];
        }
    }
    return std::nullopt;
}

/// H.264 units follow their lengths.
std::optional<u8> findH264Slice(std::span<const u8> units) {
    ByteReader reader(units);
    // At least one byte has to follow the length, since the header is read right behind it. The
    // header is only peeked at, so skipping length bytes lands on the next unit's length.
    while (reader.remaining() > kNalPrefixSize) {
        const u32 length = reader.readBe<u32>();
        const u8 header = reader.rest().front();
        const u8 type = header & kH264TypeMask;
        if (type >= kH264FirstSliceType && type <= kH264LastSliceType) {
            return header;
        }
        if (length == 0) {
            logMessage(kLogInfo, "%s getValidSliceNalTypeByte NAL length err, 0x%x",
                       LogTag::kVideoDecode, length);
            break;
        }
        reader.skip(length);
    }
    return std::nullopt;
}

bool hasNalUnits(const AVFrame& frame) {
    return frame.m_data != nullptr && frame.m_dataLen > kPayloadHeaderSize + kNalPrefixSize;
}

std::optional<u8> getValidSliceNalTypeByte(const AVFrame& frame) {
    if (!hasNalUnits(frame)) {
        return std::nullopt;
    }
    const auto units = std::span(frame.m_data, frame.m_dataLen).subspan(kPayloadHeaderSize);
    return frame.m_codecType == kCodecH265 ? findH265Slice(units) : findH264Slice(units);
}

}  // namespace

bool getFrameReference(const AVFrame& frame) {
    const bool isH265 = frame.m_codecType == kCodecH265;
    if (frame.m_bKeyFrame || frame.m_frameType == host::mediaEngine().getIFrameType() ||
        (!isH265 && frame.m_codecType != kCodecH264)) {
        return true;
    }
    if (!hasNalUnits(frame)) {
        logMessage(kLogInfo,
                   "VideoStreamHolder::getFrameReference codec %d frame data error len:%d",
                   frame.m_codecType, static_cast<i32>(frame.m_dataLen));
        return true;
    }
    const std::optional<u8> header = getValidSliceNalTypeByte(frame);
    if (!header) {
        logMessage(kLogInfo, "VideoStreamHolder::getFrameReference no invalid NALtype found");
        hexDump(LogTag::kVideoDecode, frame.m_data, std::min(frame.m_dataLen, kMaxDumpedBytes));
        return true;
    }
    if (!isH265) {
        // 0x41 is type 1 with a reference bit set and gives true; 0x01 is the same type with both
        // bits clear and gives false.
        return (*header & kH264RefIdcMask) != 0;
    }
    const u8 type = h265Type(*header);
    // Up to type 14 the even numbers are the non-reference pictures: 0 and 8 give false, 1 and 9
    // give true, and so does 19, which lies above that range.
    return type > kH265LastNonReferenceType || type % 2 != 0;
}

bool isRaslFrame(const AVFrame& frame) {
    if (frame.m_codecType != kCodecH265) {
        return false;
    }
    const std::optional<u8> header = getValidSliceNalTypeByte(frame);
    return header && (h265Type(*header) == kH265RaslN || h265Type(*header) == kH265RaslR);
}

}  // namespace VXMediaTrans
