/*
 * Converts between AAC sample rates and their indexes, unpacks a two-byte configuration head and
 * builds ADTS headers.
 */
#include "foundation/aac.h"

#include <algorithm>

namespace VXMediaTrans {
namespace {

constexpr std::array<u32, 12> kSampleRates = {96000, 88200, 64000, 48000, 44100, 32000,
                                              24000, 22050, 16000, 12000, 11025, 8000};
constexpr u32 kRateToleranceHz = 1000;

}  // namespace

u32 aacSampleRate(u32 samplingIndex) {
    return samplingIndex < kSampleRates.size() ? kSampleRates[samplingIndex] : 0;
}

AacConfig aacConfigOf(u16 head) {
    // For example, 0x1210 gives object type 2, index 4, which is 44100 Hz, and 2 channels.
    return {u32{head} >> 11, aacSampleRate(u32{head} >> 7 & 0xF), u32{head} >> 3 & 0xF};
}

u32 aacSamplingIndex(u32 sampleRate) {
    auto found = std::ranges::find(kSampleRates, sampleRate);
    if (found == kSampleRates.end()) {
        // Takes the first rate at most 1000 Hz above the given one: 47500 gives index 3, for
        // 48000. Below 7000 nothing matches and the result is 12, past the table.
        found = std::ranges::find_if(
            kSampleRates, [sampleRate](u32 rate) { return sampleRate >= rate - kRateToleranceHz; });
    }
    return static_cast<u32>(found - kSampleRates.begin());
}

std::array<u8, kAdtsHeaderSize> makeAdtsHeader(u32 sampleRate, u32 channels,
                                               std::size_t rawLength) {
    constexpr u32 kProfileLc = 0x40;
    // The length counts the header too: 200 raw bytes give 207, split below into 0, 25 and 7.
    const auto length = static_cast<u32>(rawLength + kAdtsHeaderSize);
    return {0xFF,
            0xF1,
            static_cast<u8>(kProfileLc | aacSamplingIndex(sampleRate) << 2 | (channels & 4) >> 2),
            static_cast<u8>((channels & 3) << 6 | (length >> 11 & 3)),
            static_cast<u8>(length >> 3),
            static_cast<u8>((length & 7) << 5 | 0x1F),
            0xFC};
}

}  // namespace VXMediaTrans
