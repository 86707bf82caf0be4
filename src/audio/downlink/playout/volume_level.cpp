/*
 * Measures how loud 16-bit PCM is: one pass finds the peak sample, and a cube-root curve turns it
 * into a level.
 */
#include "audio/downlink/playout/volume_level.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace VXMediaTrans {

u32 findPeakSample(std::span<const std::byte> pcm, u32 stride) {
    int peak = 0;
    for (std::size_t at = 0; at + sizeof(i16) <= pcm.size(); at += stride * sizeof(i16)) {
        i16 sample = 0;
        std::memcpy(&sample, &pcm[at], sizeof(sample));
        // Widened to int first, because the magnitude of -32768 does not fit in 16 bits.
        peak = std::max(peak, std::abs(int{sample}));
    }
    return static_cast<u32>(peak);
}

u32 calcVolumeLevel(std::span<const std::byte> pcm) {
    constexpr double kExponent = 0.333333;
    constexpr double kFullScale = 0.0314;
    // A peak of 32768 gives about 32 * 3.14 = 100.48, cut to 100; a peak of 1000 gives 31.
    return static_cast<u32>(std::pow(findPeakSample(pcm, 1), kExponent) * kFullScale * 100);
}

}  // namespace VXMediaTrans
