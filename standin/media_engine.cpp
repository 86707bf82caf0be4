/*
 * Writes and reads video payloads, with buildVideoPayload() and parseVideoPayload() as mirror
 * images of one layout. The engine keeps no parsed state: each getter parses the frame again and
 * picks one field. Parsed spans point into the caller's bytes, so they must not be used after
 * releaseFrame().
 */
#include "standin/media_engine.h"

#include <algorithm>

namespace VXMediaTrans::standin {
namespace {

constexpr std::size_t kConfigPrefixSize = 4;
// Type 1, body size 3, timestamp 3 + 1 and stream id 3 bytes. The video header's 5 are frame type
// with codec, packet type, and a 3-byte presentation offset.
constexpr std::size_t kTagHeaderSize = 11;
constexpr std::size_t kVideoHeaderSize = 5;
constexpr u8 kVideoTag = 9;
constexpr u8 kFlvKeyFrame = 0x10;
constexpr u8 kFlvInterFrame = 0x20;
constexpr u8 kFlvH264 = 7;
constexpr u8 kFlvH265 = 12;
constexpr u8 kFlvNalUnits = 1;

// Keeps the low width bytes and drops the rest, which the 3-byte timestamp below relies on.
void appendBigEndian(std::vector<u8>& bytes, std::size_t value, int width) {
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<u8>(value >> shift));
    }
}

u32 readU24(std::span<const u8> bytes) {
    return u32{bytes[0]} << 16 | u32{bytes[1]} << 8 | bytes[2];
}

bool isKeyFrameType(u32 frameType) {
    return frameType == MediaEngine::kIFrame || frameType == MediaEngine::kIdrFrame;
}

VideoPayload parseFrame(const AVFrame& frame) {
    return parseVideoPayload({frame.m_data, frame.m_dataLen}, isKeyFrameType(frame.m_frameType));
}

}  // namespace

const char* MediaEngine::getFrameTypeName(u32 frameType) {
    switch (frameType) {
        case kIFrame:
            return "I";
        case kPFrame:
            return "P";
        case kBFrame:
            return "B";
        case kIdrFrame:
            return "IDR";
        default:
            return "?";
    }
}

u32 MediaEngine::getCaptureStamp(const AVFrame& frame) {
    return parseFrame(frame).m_dts;
}

u32 MediaEngine::getPtsOffset(const AVFrame& frame) {
    // A negative offset wraps: -40 is returned as 4294967256.
    return static_cast<u32>(parseFrame(frame).m_ptsOffset);
}

i32 MediaEngine::getCodecType(const u8* payload, u32 length, u32 frameType) {
    return parseVideoPayload({payload, length}, isKeyFrameType(frameType)).m_codec;
}

void MediaEngine::releaseFrame(AVFrame& frame) {
    m_host.freeMemory(frame.m_data);
    frame.m_data = nullptr;
}

std::vector<u8> buildVideoPayload(const VideoPayload& payload) {
    std::vector<u8> bytes;
    if (payload.m_isKeyFrame) {
        appendBigEndian(bytes, payload.m_decoderConfig.size(), kConfigPrefixSize);
        // Turns the length little-endian; this works because the vector holds nothing else yet. A
        // size of 300 goes from 00 00 01 2C to 2C 01 00 00.
        std::ranges::reverse(bytes);
        bytes.insert(bytes.end(), payload.m_decoderConfig.begin(), payload.m_decoderConfig.end());
    }

    const std::size_t bodySize = kVideoHeaderSize + payload.m_nalUnits.size();
    bytes.push_back(kVideoTag);
    appendBigEndian(bytes, bodySize, 3);
    appendBigEndian(bytes, payload.m_dts, 3);
    // The top byte of the timestamp follows the lower three: 0x12345678 is stored as 34 56 78 12.
    bytes.push_back(static_cast<u8>(payload.m_dts >> 24));
    appendBigEndian(bytes, 0, 3);  // stream id

    bytes.push_back((payload.m_isKeyFrame ? kFlvKeyFrame : kFlvInterFrame) |
                    (payload.m_codec == kCodecH265 ? kFlvH265 : kFlvH264));
    bytes.push_back(kFlvNalUnits);
    appendBigEndian(bytes, static_cast<u32>(payload.m_ptsOffset), 3);
    bytes.insert(bytes.end(), payload.m_nalUnits.begin(), payload.m_nalUnits.end());
    // The trailer counts the tag header too: 100 bytes of NAL units make a body of 105 and a
    // trailer of 116.
    appendBigEndian(bytes, kTagHeaderSize + bodySize, 4);
    return bytes;
}

VideoPayload parseVideoPayload(std::span<const u8> bytes, bool isKeyFrame) {
    VideoPayload payload;
    payload.m_codec = kCodecUnknown;
    // Taken from the caller, not from the tag, since it decides whether a configuration is
    // expected in front.
    payload.m_isKeyFrame = isKeyFrame;

    if (isKeyFrame) {
        if (bytes.size() < kConfigPrefixSize) {
            return payload;
        }
        const u32 configSize = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | u32{bytes[3]} << 24;
        bytes = bytes.subspan(kConfigPrefixSize);
        if (configSize > bytes.size()) {
            return payload;
        }
        payload.m_decoderConfig = bytes.first(configSize);
        bytes = bytes.subspan(configSize);
    }
    // These 16 bytes cover every fixed-position read below. On failure the codec stays unknown,
    // though a configuration already read remains set.
    if (bytes.size() < kTagHeaderSize + kVideoHeaderSize || bytes[0] != kVideoTag) {
        return payload;
    }

    // A stated size below 5 is raised to 5, and one beyond the input is cut to it further down, so
    // the span of NAL units is at worst empty.
    const std::size_t bodySize = std::max<std::size_t>(readU24(bytes.subspan(1)), kVideoHeaderSize);
    payload.m_dts = readU24(bytes.subspan(4)) | u32{bytes[7]} << 24;
    bytes = bytes.subspan(kTagHeaderSize);
    // Extends the sign of 24 bits: FFFFFF becomes FFFFFF00, which shifts back down to -1.
    payload.m_ptsOffset = static_cast<i32>(readU24(bytes.subspan(2)) << 8) >> 8;
    payload.m_nalUnits = bytes.first(std::min(bodySize, bytes.size())).subspan(kVideoHeaderSize);

    const u8 codecId = bytes[0] & 0x0F;
    if (codecId == kFlvH264 || codecId == kFlvH265) {
        payload.m_codec = codecId == kFlvH264 ? kCodecH264 : kCodecH265;
    }
    return payload;
}

}  // namespace VXMediaTrans::standin
