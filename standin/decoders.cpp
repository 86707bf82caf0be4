/*
 * Pulls user data texts out of a received frame's SEI units, and plays coded frames back unchanged
 * in place of decoding them. onFrameReceived gets the codec and the unit bytes from
 * parseVideoPayload, splits them into units, undoes the escaping of the SEI units and appends the
 * texts to the frame's m_seiList. The decode methods first record a copy of each coded frame and
 * then pass its bytes on: video hands over the payload itself, audio a fresh copy from the counted
 * memory.
 */
#include "standin/decoders.h"

#include <span>
#include <string>

#include "foundation/byte_io.h"
#include "standin/media_engine.h"

namespace VXMediaTrans::standin {
namespace {

/// H.265 user data begins with a 16-byte identifier; this module's H.264 form has none.
constexpr std::size_t kH265IdentifierSize = 16;
constexpr u8 kH264SeiType = 6;
constexpr u8 kH265PrefixSeiType = 39;
constexpr u8 kH265SuffixSeiType = 40;
constexpr u32 kUserDataUnregistered = 5;
constexpr u8 kTrailingBits = 0x80;

// True for 00 00 01 and for 00 00 00 01 at the front. isCodeAt tests the size before it reads, so
// input that is too short has no start code.
bool startsWithStartCode(std::span<const u8> bytes) {
    const auto isCodeAt = [bytes](std::size_t at) {
        return bytes.size() >= at + 3 && bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1;
    };
    return isCodeAt(0) || (!bytes.empty() && bytes[0] == 0 && isCodeAt(1));
}

/// The units behind start codes, or else behind four-byte big-endian lengths.
std::vector<std::span<const u8>> splitNalUnits(std::span<const u8> bytes) {
    std::vector<std::span<const u8>> units;
    if (!startsWithStartCode(bytes)) {
        ByteReader reader(bytes);
        while (reader.remaining() >= sizeof(u32)) {
            const u32 length = reader.readBe<u32>();
            if (length > reader.remaining()) {
                // A length that runs past the end stops the split, and the units found before it
                // are kept.
                break;
            }
            units.push_back(reader.readBytes(length));
        }
        return units;
    }
    std::size_t begin = 0;
    for (std::size_t at = 0; at + 3 <= bytes.size(); ++at) {
        if (bytes[at] == 0 && bytes[at + 1] == 0 && bytes[at + 2] == 1) {
            // With 00 00 00 01 at the front the code is found at 1, so the leading zero becomes a
            // one-byte unit, which onFrameReceived drops as too short.
            if (at > begin) {
                units.push_back(bytes.subspan(begin, at - begin));
            }
            begin = at + 3;
            at += 2;
        }
    }
    units.push_back(bytes.subspan(begin));
    return units;
}

/// The unit without its emulation prevention bytes.
std::vector<u8> toRbsp(std::span<const u8> unit) {
    std::vector<u8> rbsp;
    u32 zeros = 0;
    for (const u8 byte : unit) {
        // 00 00 03 01 becomes 00 00 01. The count restarts after the dropped 3, so another 3 is
        // dropped only after two new zeros.
        if (byte == 3 && zeros >= 2) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        rbsp.push_back(byte);
    }
    return rbsp;
}

/// A SEI message's type or size: a run of 255s and the byte that ends it.
u32 readSeiNumber(ByteReader& reader) {
    u32 value = 0;
    u8 byte = 0xFF;
    // FF FF 05 gives 255 + 255 + 5 = 515. Input that ends inside the run gives the sum so far.
    while (byte == 0xFF && reader.remaining() != 0) {
        byte = reader.readU8();
        value += byte;
    }
    return value;
}

void appendUserData(std::span<const u8> rbsp, std::size_t identifierSize,
                    std::vector<std::string>& texts) {
    ByteReader reader(rbsp);
    while (reader.remaining() != 0 && reader.rest().front() != kTrailingBits) {
        const u32 type = readSeiNumber(reader);
        const u32 size = readSeiNumber(reader);
        if (size > reader.remaining()) {
            return;
        }
        const std::span<const u8> payload = reader.readBytes(size);
        // The size test keeps subspan in range. A payload of just the identifier gives an empty
        // text.
        if (type == kUserDataUnregistered && payload.size() >= identifierSize) {
            const auto data = payload.subspan(identifierSize);
            texts.emplace_back(data.begin(), data.end());
        }
    }
}

}  // namespace

void VideoDecoder::onFrameReceived(AVFrame& frame) {
    const bool isKeyFrame =
        frame.m_frameType == MediaEngine::kIFrame || frame.m_frameType == MediaEngine::kIdrFrame;
    const VideoPayload payload = parseVideoPayload({frame.m_data, frame.m_dataLen}, isKeyFrame);
    if (payload.m_codec == kCodecUnknown) {
        return;
    }
    const bool isH265 = payload.m_codec == kCodecH265;
    const std::size_t headerSize = isH265 ? 2 : 1;
    for (const std::span<const u8> unit : splitNalUnits(payload.m_nalUnits)) {
        if (unit.size() <= headerSize) {
            continue;
        }
        // H.265 keeps the type in the middle six bits of the first byte, so 4E gives 39; H.264
        // keeps it in the low five, so 66 gives 6.
        const u8 type = isH265 ? (unit[0] >> 1) & 0x3F : unit[0] & 0x1F;
        const bool isSei = isH265 ? type == kH265PrefixSeiType || type == kH265SuffixSeiType
                                  : type == kH264SeiType;
        if (isSei) {
            const std::vector<u8> rbsp = toRbsp(unit.subspan(headerSize));
            appendUserData(rbsp, isH265 ? kH265IdentifierSize : 0, frame.m_seiList);
        }
    }
}

namespace {

CodedFrame copyFrame(u64 streamId, const AVFrame& frame) {
    CodedFrame copy{streamId, frame, {frame.m_data, frame.m_data + frame.m_dataLen}};
    // The bytes are in m_payload by now, and the record must not hold on to a buffer that it
    // doesn't own.
    copy.m_frame.detach();
    return copy;
}

}  // namespace

void VideoDecoder::open(i32 /*codecType*/, u32 /*micPosition*/, bool, bool) {
    m_open = true;
}

bool VideoDecoder::decode(AVFrame& frame, AVFrameArray& pictures) {
    m_frames.add(copyFrame(m_streamId, frame));
    frame.m_decodeIdx = ++m_decodeIdx;
    pictures.append(frame);
    // The picture carries the payload from here on, so the coded frame lets go of it. This has to
    // follow both the recording and the append, which still need the pointer.
    frame.m_data = nullptr;
    return true;
}

void AudioDecoder::decode(const AVFrameArray& coded, AVFrameArray& decoded) {
    for (const AVFrame& frame : coded) {
        m_frames.add(copyFrame(m_streamId, frame));
        AVFrame pcm = frame;
        // The PCM gets its own block, so the coded frame keeps its payload and the two can be
        // freed apart.
        pcm.m_data = m_memory.copyOf({frame.m_data, frame.m_dataLen});
        pcm.m_consumedLen = 0;
        decoded.append(pcm);
    }
}

}  // namespace VXMediaTrans::standin
