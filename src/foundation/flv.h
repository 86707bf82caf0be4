#pragma once

#include <cstddef>

#include <vxmediatrans/types.h>

// The little of FLV's framing that the transport has to know, for the tags it writes to an RTMP
// server and those it reads from a CDN.
namespace VXMediaTrans::flv {

inline constexpr u8 kAudioTag = 8;
inline constexpr u8 kVideoTag = 9;
inline constexpr u8 kScriptTag = 18;

/// Type, data size, stamp with its highest byte last, and stream id.
inline constexpr std::size_t kTagHeaderSize = 11;
/// After the data: the size of the tag up to there.
inline constexpr std::size_t kTagTrailerSize = 4;

/// The first byte of a video tag's data holds the frame type in its high four bits and the codec
/// in its low four.
inline constexpr u8 kKeyFrame = 1;
inline constexpr u8 kInterFrame = 2;
inline constexpr u8 kVideoCodecH264 = 7;
inline constexpr u8 kVideoCodecH265 = 12;

/// The high four bits of an audio tag's first byte.
inline constexpr u8 kSoundFormatAac = 10;

/// The AMF0 type of a string, with which the data of a script tag begins.
inline constexpr u8 kAmfString = 2;

}  // namespace VXMediaTrans::flv
