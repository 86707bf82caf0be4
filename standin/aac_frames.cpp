#include "standin/aac_frames.h"

#include <algorithm>

#include "foundation/aac.h"
#include "foundation/byte_io.h"

namespace VXMediaTrans::standin {
namespace {

constexpr u32 kSamplesPerFrame = 1024;
constexpr u32 kAdtsSync = 0xFFF1;
constexpr u32 kPrefixSize = 2;
/// These bits of a length prefix are always set, so it holds only the low ten of the length.
constexpr u32 kPrefixMark = 0xFC00;

struct Format {
    i32 codec;
    u32 sampleRate;
    u32 channels;
};

constexpr Format kFormats[] = {
    {kAdtsCodec, 44100, 2}, {35, 44100, 2},  {37, 44100, 2},  {100, 48000, 1}, {101, 48000, 2},
    {102, 44100, 1},        {103, 32000, 1}, {104, 32000, 2}, {105, 24000, 1}, {106, 24000, 2},
};

const Format* findFormat(i32 codec) {
    const auto* found = std::ranges::find(kFormats, codec, &Format::codec);
    return found != std::end(kFormats) ? found : nullptr;
}

AacFrame parseAdts(std::span<const u8> bytes) {
    ByteReader reader(bytes);
    const u64 header = reader.readBe<u64, kAdtsHeaderSize>();
    const u32 length = header >> 13 & 0x1FFF;
    const u32 sampleRate = aacSampleRate(header >> 34 & 0xF);
    if (header >> 40 != kAdtsSync || sampleRate == 0 || length < kAdtsHeaderSize ||
        length > bytes.size()) {
        return {};
    }
    return {sampleRate, static_cast<u32>(header >> 30 & 7),
            bytes.first(length).subspan(kAdtsHeaderSize), length};
}

}  // namespace

u32 AacFrame::durationMs() const {
    return kSamplesPerFrame * 1000 / m_sampleRate;
}

std::array<u8, 2> AacFrame::audioSpecificConfig() const {
    constexpr u32 kLowComplexity = 2;
    const u32 bits = kLowComplexity << 11 | aacSamplingIndex(m_sampleRate) << 7 | m_channels << 3;
    return {static_cast<u8>(bits >> 8), static_cast<u8>(bits)};
}

bool isAacCodec(i32 codec) {
    return findFormat(codec) != nullptr;
}

AacFrame parseAacFrame(i32 codec, std::span<const u8> bytes) {
    const Format* format = findFormat(codec);
    if (const AacFrame adts = parseAdts(bytes);
        adts.m_framedLength != 0 || format == nullptr || codec == kAdtsCodec) {
        return adts;
    }
    AacFrame frame{format->sampleRate, format->channels};
    ByteReader reader(bytes);
    const u32 prefix = reader.readLe<u16>();
    const bool fillsTheRest = (reader.remaining() | kPrefixMark) == prefix;
    frame.m_raw = reader.readBytes(fillsTheRest ? reader.remaining() : prefix & ~kPrefixMark);
    frame.m_framedLength = reader.ok() ? kPrefixSize + static_cast<u32>(frame.m_raw.size()) : 0;
    return frame;
}

std::vector<u8> buildAdtsFrame(u32 sampleRate, u32 channels, std::span<const u8> raw) {
    std::vector<u8> frame;
    ByteWriter(frame).writeBytes(makeAdtsHeader(sampleRate, channels, raw.size())).writeBytes(raw);
    return frame;
}

}  // namespace VXMediaTrans::standin
