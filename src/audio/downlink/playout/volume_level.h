#pragma once

#include <cstddef>
#include <span>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The largest magnitude among every `stride`-th sample of 16-bit PCM, which need not be aligned.
u32 findPeakSample(std::span<const std::byte> pcm, u32 stride);

/// The loudness of 16-bit PCM from 0 to 100, by the cube root of its peak.
u32 calcVolumeLevel(std::span<const std::byte> pcm);

/// The bytes of `count` values at `data`; none when that is null.
template <typename T>
std::span<const std::byte> pcmBytes(const T* data, u32 count) {
    return std::as_bytes(std::span(data, data != nullptr ? count : 0));
}

}  // namespace VXMediaTrans
