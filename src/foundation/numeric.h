#pragma once

#include <cmath>
#include <concepts>
#include <limits>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Cuts off the fraction like a plain cast, but is defined for every input: a value out of range
/// gives the nearest limit, and NaN gives 0.
template <std::integral To, std::floating_point From>
To saturatingCast(From value) {
    using Limits = std::numeric_limits<To>;
    if (std::isnan(value)) {
        return 0;
    }
    if (value <= static_cast<From>(Limits::min())) {
        return Limits::min();
    }
    if (value >= static_cast<From>(Limits::max())) {
        return Limits::max();
    }
    return static_cast<To>(value);
}

/// `value * multiplier / divisor` without overflow in the product; 0 when `divisor` is 0.
/// For rates and ratios: `mulDiv(lost, 100, total)`.
constexpr u32 mulDiv(u64 value, u32 multiplier, u64 divisor) {
    return divisor == 0 ? 0 : static_cast<u32>(value * multiplier / divisor);
}

/// Rotates left. A count above 63 is logged and leaves the value as it is.
u64 rotl64(u64 value, u32 count);

}  // namespace VXMediaTrans
