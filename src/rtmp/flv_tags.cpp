/*
 * Serializes stream metadata and encoded packets into FLV tags, and builds the short AAC
 * configuration. `buildMetaDataTag` fills a fixed buffer through `MetaDataWriter`, while
 * `muxPacketTag` puts a few codec bytes in front of the packet's data. Both end in `buildTag`,
 * which adds the header and the trailing size and copies everything into a vector of its own. An
 * empty vector means that no tag was made, so callers have to check for it.
 */
#include "rtmp/flv_tags.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include <librtmp/amf.h>

#include "foundation/aac.h"
#include "foundation/byte_io.h"
#include "foundation/flv.h"

namespace VXMediaTrans {
namespace {

enum class TagType : u8 {
    kAudio = flv::kAudioTag,
    kVideo = flv::kVideoTag,
    kScript = flv::kScriptTag
};

// The size field of a tag header has 24 bits.
constexpr std::size_t kMaxBodyBytes = 0xffffff;

constexpr u8 kAacSoundFormat = 0xaf;  // FLV fixes rate, sample size and channels for AAC
constexpr u8 kSequenceHeader = 0;
constexpr u8 kFrameData = 1;

// These counts go into the array header ahead of the properties, so they must match the calls in
// `buildMetaDataTag`: adding a property there means raising one of them.
constexpr u32 kAudioProperties = 9;
constexpr u32 kVideoProperties = 5;
constexpr double kAudioSampleBits = 16;

/// A tag whose body is `prefix` followed by `payload`.
FlvTagBytes buildTag(TagType type, i64 timestampMs, std::span<const u8> prefix,
                     std::span<const u8> payload) {
    // The prefix counts as body: a video payload of 1,000 bytes with its 5-byte prefix makes a
    // body of 1,005. With the 11-byte FLV header the trailing size is 1,016, which leaves out the
    // trailer's own 4 bytes.
    const std::size_t bodySize = prefix.size() + payload.size();
    if (payload.empty() || bodySize > kMaxBodyBytes) {
        return {};
    }
    // FLV splits the time: the low 24 bits come first, then bits 24 to 30 in a byte of their own.
    // So 0x1000001 ms is written as 00 00 01 and then 01, and the value wraps after 2^31 ms, about
    // 24 days.
    const auto timestamp = static_cast<u64>(timestampMs);
    FlvTagBytes tag;
    tag.reserve(flv::kTagHeaderSize + bodySize + flv::kTagTrailerSize);
    ByteWriter(tag)
        .writeU8(static_cast<u8>(type))
        .writeBe<u32, 3>(static_cast<u32>(bodySize))
        .writeBe<u64, 3>(timestamp)
        .writeU8(timestamp >> 24 & 0x7f)
        .writeBe<u32, 3>(0)  // stream id
        .writeBytes(prefix)
        .writeBytes(payload)
        .writeBe<u32>(static_cast<u32>(flv::kTagHeaderSize + bodySize));
    return tag;
}

/// Writes a named ECMA array with librtmp's AMF0 encoders. Every property of the metadata has a
/// fixed size, and all of them together take a tenth of the buffer.
class MetaDataWriter {
public:
    // Writes the name as a full AMF string, then the array marker and the count; the properties
    // must follow directly.
    MetaDataWriter(std::string_view name, u32 propertyCount) {
        const AVal amfName = amfText(name);
        m_next = AMF_EncodeString(m_buffer.data(), end(), &amfName);
        *m_next++ = AMF_ECMA_ARRAY;
        m_next = AMF_EncodeInt32(m_next, end(), static_cast<int>(propertyCount));
    }

    // Property names carry a two-byte length but no type marker, so "width" takes 7 bytes and its
    // number 9 more.
    void number(std::string_view name, double value) {
        const AVal amfName = amfText(name);
        m_next = AMF_EncodeNamedNumber(m_next, end(), &amfName, value);
    }

    void text(std::string_view name, std::string_view value) {
        const AVal amfName = amfText(name);
        const AVal amfValue = amfText(value);
        m_next = AMF_EncodeNamedString(m_next, end(), &amfName, &amfValue);
    }

    void flag(std::string_view name, bool value) {
        const AVal amfName = amfText(name);
        m_next = AMF_EncodeNamedBoolean(m_next, end(), &amfName, value);
    }

    // Call once, after the last property. The span points into this writer's buffer and is valid
    // only as long as the writer lives.
    std::span<const u8> finish() {
        m_next = AMF_EncodeInt24(m_next, end(), AMF_OBJECT_END);
        return {reinterpret_cast<const u8*>(m_buffer.data()), reinterpret_cast<const u8*>(m_next)};
    }

private:
    // `AVal` wants a mutable pointer, though the encoders only read through it. It carries a
    // length, so the text needs no terminating zero.
    static AVal amfText(std::string_view text) {
        return {const_cast<char*>(text.data()), static_cast<int>(text.size())};
    }

    char* end() { return m_buffer.data() + m_buffer.size(); }

    std::array<char, 4096> m_buffer{};
    // Points into `m_buffer`, so a copied writer would go on writing into the buffer of the one it
    // was copied from.
    char* m_next;
};

}  // namespace

FlvTagBytes buildMetaDataTag(const RtmpStreamParams& params) {
    const bool hasVideo = !params.isAudioOnly();
    MetaDataWriter writer("onMetaData", kAudioProperties + (hasVideo ? kVideoProperties : 0));
    writer.number("duration", 0);
    writer.number("fileSize", 0);
    if (hasVideo) {
        const RtmpVideoParams& video = params.m_video;
        writer.number("width", video.m_width);
        writer.number("height", video.m_height);
        writer.number("videocodecid", video.m_encodeType == RtmpEncodeType::kH264Encode
                                          ? flv::kVideoCodecH264
                                          : flv::kVideoCodecH265);
        writer.number("videodatarate", video.m_initBitrate);
        writer.number("framerate", video.m_fps);
    }
    writer.text("audiocodecid", "mp4a");
    writer.number("audiodatarate", params.m_audio.m_audioBitrate);
    writer.number("audiosamplerate", params.m_audio.m_sampleRate);
    writer.number("audiosamplesize", kAudioSampleBits);
    writer.number("audiochannels", params.m_audio.m_channels);
    writer.flag("stereo", true);
    writer.text("encoder", "vxrelaydesk (libobs version 0.0.1)");
    // `buildTag` copies the span before `writer` goes out of scope.
    return buildTag(TagType::kScript, 0, {}, writer.finish());
}

FlvTagBytes muxPacketTag(const EncoderPacket& packet, bool isHeader) {
    const u8 packetKind = isHeader ? kSequenceHeader : kFrameData;
    if (!packet.isVideo()) {
        const std::array prefix = {kAacSoundFormat, packetKind};
        return buildTag(TagType::kAudio, packet.m_dtsMs, prefix, packet.m_data);
    }
    // A configuration packet takes its frame type from `m_keyframe` too, so the flag matters when
    // `isHeader` is set.
    const u8 frameType = packet.m_keyframe ? flv::kKeyFrame : flv::kInterFrame;
    const u8 codec =
        packet.m_type == EncoderPacket::Type::kH264 ? flv::kVideoCodecH264 : flv::kVideoCodecH265;
    // A key frame of H.264 gives 0x17. The three bytes appended next hold the presentation offset,
    // negative ones in two's complement: 40 ms is 00 00 28 and -40 ms is ff ff d8.
    FlvTagBytes prefix = {static_cast<u8>(frameType << 4 | codec), packetKind};
    ByteWriter(prefix).writeBe<u64, 3>(static_cast<u64>(packet.m_ptsMs - packet.m_dtsMs));
    return buildTag(TagType::kVideo, packet.m_dtsMs, prefix, packet.m_data);
}

std::vector<u8> buildAudioSpecificConfig(i32 sampleRate, i32 channels) {
    // Five bits of object type, four of frequency index, four of channels, three zeros.
    const auto config = static_cast<u32>(RtmpAudioParams::kAacLowComplexity << 11 |
                                         aacSamplingIndex(static_cast<u32>(sampleRate)) << 7 |
                                         (channels & 0xf) << 3);
    // For 44,100 Hz stereo, type 2, index 4 and 2 channels add up to 0x1000 + 0x200 + 0x10 =
    // 0x1210, stored as 12 10.
    return {static_cast<u8>(config >> 8), static_cast<u8>(config)};
}

}  // namespace VXMediaTrans
