#include "standin/cdn/slice_programme.h"

#include <algorithm>
#include <random>

#include "foundation/byte_io.h"
#include "protocol/messages/slice.h"
#include "protocol/wire/packet_writer.h"
#include "standin/media_engine.h"

namespace VXMediaTrans::standin::programme {
namespace {

constexpr u32 kSliceHeadBytes = 10;
constexpr u32 kPieceBytes = 1100;
constexpr u32 kKeyFrameBytes = 30000;
constexpr u32 kOtherFrameBytes = 5000;
constexpr u32 kAudioFrameBytes = 180;
constexpr u32 kAudioSamplesPerMs = 48;
constexpr u32 kSamplesPerAudioFrame = 1024;
constexpr u16 kAdtsAacCodec = 1;

std::string noise(u32 seed, u32 size) {
    std::minstd_rand random(seed + 1);
    std::string bytes(size, '\0');
    std::ranges::generate(bytes, [&random] { return static_cast<char>(random()); });
    return bytes;
}

bool isKeyFrame(u32 frame) {
    return frame % kFramesPerGop == 0;
}

std::string packetOf(u32 uri, const Marshallable& message) {
    std::string packet;
    marshalToString(message, uri, packet);
    return packet;
}

/// One message for each piece of the payload, made from `model`.
template <typename Message>
std::vector<std::string> cutFrame(Message model, u32 frameType, std::string_view payload) {
    model.m_packetCount = static_cast<u16>((payload.size() + kPieceBytes - 1) / kPieceBytes);
    std::vector<std::string> packets;
    for (u32 index = 0; index < model.m_packetCount; ++index) {
        model.m_packedWord = static_cast<u16>(index << 3 | frameType);
        model.m_payload = payload.substr(index * kPieceBytes, kPieceBytes);
        packets.push_back(packetOf(Message::kUri, model));
    }
    return packets;
}

std::string flvAudioTag(u32 stamp, const std::string& data) {
    constexpr u8 kAudioTag = 8;
    constexpr u32 kHeaderBytes = 11;
    const auto size = static_cast<u32>(data.size());
    std::string tag;
    ByteWriter(tag)
        .writeU8(kAudioTag)
        .writeBe<u32, 3>(size)
        .writeBe<u32, 3>(stamp)
        .writeU8(static_cast<u8>(stamp >> 24))
        .writeBe<u32, 3>(0)
        .writeText(data)
        .writeBe<u32>(kHeaderBytes + size);
    return tag;
}

std::string audioPacketOf(u32 videoFrame) {
    constexpr u32 kRecordHeadBytes = 8;
    P2PCdnAudioSlicePacket slice;
    slice.m_word = kAdtsAacCodec;
    slice.m_payload = flvAudioTag(0, {"\xaf\0\x11\x90", 4});  // AAC LC, 48 kHz, stereo
    for (u32 frame = firstAudioFrameOf(videoFrame); frame < firstAudioFrameOf(videoFrame + 1);
         ++frame) {
        const u32 stamp = kFirstStamp + frame * kSamplesPerAudioFrame / kAudioSamplesPerMs;
        const std::string tag = flvAudioTag(stamp, "\xaf\x01" + audioFrame(frame));
        ByteWriter(slice.m_payload)
            .writeLe<u32>(kRecordHeadBytes + static_cast<u32>(tag.size()))
            .writeLe<u32>(2 * (frame + 1))  // audio ids go up by two
            .writeText(tag);
    }
    return packetOf(slice.kUri, slice);
}

}  // namespace

std::vector<u8> videoPayload(u32 frame) {
    constexpr u8 kDecoderConfig[] = {1, 0x42, 0, 0x1f, 0xff, 0xe0, 0};
    constexpr u8 kIdrNal = 0x65;
    constexpr u8 kReferenceNal = 0x41;
    const bool isKey = isKeyFrame(frame);
    const u32 size = (isKey ? kKeyFrameBytes : kOtherFrameBytes) + frame * 37 % kPieceBytes;
    std::vector<u8> nalUnit;
    ByteWriter(nalUnit)
        .writeBe<u32>(size + 1)
        .writeU8(isKey ? kIdrNal : kReferenceNal)
        .writeText(noise(frame, size));

    VideoPayload payload;
    payload.m_isKeyFrame = isKey;
    payload.m_dts = videoStamp(frame);
    payload.m_nalUnits = nalUnit;
    if (isKey) {
        payload.m_decoderConfig = kDecoderConfig;
    }
    return buildVideoPayload(payload);
}

u32 firstAudioFrameOf(u32 videoFrame) {
    return (videoFrame * kFrameMs * kAudioSamplesPerMs + kSamplesPerAudioFrame - 1) /
           kSamplesPerAudioFrame;
}

std::string audioFrame(u32 frame) {
    std::string bytes;
    ByteWriter(bytes).writeLe<u32>(frame).writeText(noise(frame, kAudioFrameBytes));
    return bytes;
}

std::string signalMessage(u32 frame) {
    // Every fifth needs several slices.
    return "message " + std::to_string(frame) + noise(frame, frame % 5 == 0 ? 2500 : 60);
}

std::vector<std::string> packetsOf(Kind kind, u64 streamId, u32 frame, u32 sendStamp) {
    if (kind == Kind::kSignal) {
        P2PCdnNewCommonSlicePacket model;
        model.m_srcType = model.kSignalFrame;
        model.m_frameId = frame + 1;
        return cutFrame(model, 0, signalMessage(frame));
    }
    P2PCdnVideoSlicePacket model;
    model.m_frameId = frame + 1;
    model.m_extMap = {{model.kKeySendStamp, sendStamp},
                      {model.kKeyStreamIdHigh, static_cast<u32>(streamId >> 32)},
                      {model.kKeyStreamIdLow, static_cast<u32>(streamId)}};
    const std::vector<u8> payload = videoPayload(frame);
    std::vector<std::string> packets = cutFrame(
        model, isKeyFrame(frame) ? MediaEngine::kIFrame : MediaEngine::kPFrame, asText(payload));
    packets.push_back(audioPacketOf(frame));
    return packets;
}

std::string makeSlice(u64 seq, const std::string& packet) {
    std::string slice;
    ByteWriter(slice)
        .writeLe<u64>(seq)
        .writeLe<u16>(static_cast<u16>(kSliceHeadBytes + packet.size()))
        .writeText(packet);
    return slice;
}

std::string makeSlice(u64 seq, u32 uri, const Marshallable& message) {
    return makeSlice(seq, packetOf(uri, message));
}

}  // namespace VXMediaTrans::standin::programme
