#pragma once

#include <cstdint>

namespace VXMediaTrans {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = unsigned long long;  // not uint64_t, so that "%llu" is exact

using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = long long;

}  // namespace VXMediaTrans
