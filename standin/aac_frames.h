#pragma once

#include <array>
#include <span>
#include <vector>

#include <vxmediatrans/types.h>

// A host's knowledge of the AAC frames that proxies and CDNs carry. A frame has an ADTS header, or
// else a two-byte length in front and a codec number that names its rate and channels.
namespace VXMediaTrans::standin {

/// The codec number of frames that all have an ADTS header.
inline constexpr i32 kAdtsCodec = 1;

struct AacFrame {
    u32 m_sampleRate = 44100;
    u32 m_channels = 2;
    std::span<const u8> m_raw = {};  ///< Borrowed.
    u32 m_framedLength = 0;          ///< With its header; 0 when the bytes are no frame.

    u32 durationMs() const;
    std::array<u8, 2> audioSpecificConfig() const;
};

bool isAacCodec(i32 codec);

/// Reads the frame that the bytes begin with.
AacFrame parseAacFrame(i32 codec, std::span<const u8> bytes);

/// A frame of kAdtsCodec.
std::vector<u8> buildAdtsFrame(u32 sampleRate, u32 channels, std::span<const u8> raw);

}  // namespace VXMediaTrans::standin
