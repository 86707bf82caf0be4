#pragma once

// Reading the FLV audio tags in which some streams carry their frames. No function reads past the
// bytes it is given; what is missing reads as zero.

#include <optional>
#include <span>

#include <vxmediatrans/types.h>

#include "foundation/aac.h"
#include "foundation/flv.h"

namespace VXMediaTrans {

class EveryNth;

/// The tag's header and the two bytes that describe the audio.
inline constexpr u32 kFlvAudioHeaderSize = flv::kTagHeaderSize + 2;

u32 readFlvTagDataSize(std::span<const u8> bytes, size_t offset);
u32 readFlvTagTimestamp(std::span<const u8> bytes, size_t offset);
/// Where the first tag with raw AAC starts.
std::optional<size_t> findRawAacTag(std::span<const u8> bytes);
/// Reads the AudioSpecificConfig at `offset`, and logs it under `tag` when `logs` lets it.
AacConfig parseAudioSpecificConfig(std::span<const u8> bytes, size_t offset, const char* tag,
                                   EveryNth& logs);

}  // namespace VXMediaTrans
