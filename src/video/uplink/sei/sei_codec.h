#pragma once

#include <string>
#include <string_view>

namespace VXMediaTrans::SeiCodec {

enum class Codec { kH264, kH265 };

inline constexpr std::string_view kStartCode("\0\0\0\1", 4);

/// One SEI NAL unit, behind its start code, that carries the data as unregistered user data. Only
/// the H.265 form has the 16-byte identifier in front of the data.
std::string encodeUserDataSei(Codec codec, std::string_view data);

}  // namespace VXMediaTrans::SeiCodec
