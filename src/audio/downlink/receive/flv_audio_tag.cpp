/*
 * Picks single fields out of FLV audio tags at fixed offsets from the tag's start, and finds a raw
 * AAC tag by its byte pattern.
 */
#include "audio/downlink/receive/flv_audio_tag.h"

#include <algorithm>
#include <array>
#include <bit>

#include "foundation/aac.h"
#include "foundation/byte_io.h"
#include "foundation/counters.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr size_t kDataSizeOffset = 1;
constexpr size_t kTimestampOffset = 4;
constexpr size_t kStreamIdOffset = 8;
/// Stream 0, AAC, raw frame.
constexpr std::array<u8, 5> kRawAacMark = {0x00, 0x00, 0x00, 0xAF, 0x01};

ByteReader readerAt(std::span<const u8> bytes, size_t offset) {
    ByteReader reader(bytes);
    reader.skip(offset);
    return reader;
}

}  // namespace

u32 readFlvTagDataSize(std::span<const u8> bytes, size_t offset) {
    return readerAt(bytes, offset + kDataSizeOffset).readBe<u32, 3>();
}

// The bytes 12 34 56 01 read as 0x12345601, and the rotation makes 0x01123456 of them.
u32 readFlvTagTimestamp(std::span<const u8> bytes, size_t offset) {
    // The top byte comes last.
    return std::rotr(readerAt(bytes, offset + kTimestampOffset).readBe<u32>(), 8);
}

std::optional<size_t> findRawAacTag(std::span<const u8> bytes) {
    // The bound asks for at least one byte after the header, which also keeps the subspan below
    // inside the bytes. Shorter input skips the loop and finds nothing.
    for (size_t start = 0; start + kFlvAudioHeaderSize < bytes.size(); ++start) {
        if (bytes[start] == flv::kAudioTag &&
            std::ranges::equal(bytes.subspan(start + kStreamIdOffset, kRawAacMark.size()),
                               kRawAacMark)) {
            return start;
        }
    }
    return std::nullopt;
}

// Two bytes hold all three values: 0x12 0x10 stands for object type 2, 44100 Hz and 2 channels.
// The result does not depend on whether logs lets the line through.
AacConfig parseAudioSpecificConfig(std::span<const u8> bytes, size_t offset, const char* tag,
                                   EveryNth& logs) {
    const AacConfig config = aacConfigOf(readerAt(bytes, offset).readBe<u16>());
    if (logs.pass()) {
        logMessage(kLogInfo,
                   "%s parseAudioSpecificConfig audioObj %u audioSampleRate %u audioChannels %u",
                   tag, config.m_objectType, config.m_sampleRate, config.m_channels);
    }
    return config;
}

}  // namespace VXMediaTrans
