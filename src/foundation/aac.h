#pragma once

#include <array>
#include <cstddef>

#include <vxmediatrans/types.h>

// The little of AAC's framing (ISO/IEC 14496-3) that the transport has to know.
namespace VXMediaTrans {

inline constexpr std::size_t kAdtsHeaderSize = 7;

/// What an AudioSpecificConfig says of the stream.
struct AacConfig {
    u32 m_objectType = 0;
    u32 m_sampleRate = 0;
    u32 m_channels = 0;
};

/// Reads the first two bytes of an AudioSpecificConfig: five bits of object type, four of
/// sampling frequency index, four of channels.
AacConfig aacConfigOf(u16 head);

/// The rate in Hz of a sampling frequency index; 0 from index 12 on.
u32 aacSampleRate(u32 samplingIndex);

/// The index of a rate: its own, else the first that is at most 1000 Hz above it.
u32 aacSamplingIndex(u32 sampleRate);

/// The header of one raw frame. It always names the LC profile, and has no checksum.
std::array<u8, kAdtsHeaderSize> makeAdtsHeader(u32 sampleRate, u32 channels, std::size_t rawLength);

}  // namespace VXMediaTrans
