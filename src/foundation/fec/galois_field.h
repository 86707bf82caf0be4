#pragma once

#include <array>

#include <vxmediatrans/types.h>

/// GF(256) under the polynomial x^8 + x^7 + x^2 + x + 1, which peers share. Addition is XOR, and
/// the powers of 2 run through all other elements than 0.
namespace VXMediaTrans::gf256 {

inline constexpr u32 kPolynomial = 0x187;
inline constexpr u32 kSize = 256;
inline constexpr u32 kGroupOrder = kSize - 1;

constexpr u8 timesTwo(u8 element) {
    const u32 shifted = u32{element} << 1;
    return static_cast<u8>(shifted >= kSize ? shifted ^ kPolynomial : shifted);
}

/// Two periods, so that a sum of two logarithms needs no reduction.
inline constexpr auto kPowers = [] {
    std::array<u8, 2 * kGroupOrder> powers{};
    u8 power = 1;
    for (u8& entry : powers) {
        entry = power;
        power = timesTwo(power);
    }
    return powers;
}();

inline constexpr auto kLogarithms = [] {
    std::array<u8, kSize> logarithms{};
    for (u32 exponent = 0; exponent < kGroupOrder; ++exponent) {
        logarithms[kPowers[exponent]] = static_cast<u8>(exponent);
    }
    return logarithms;
}();

constexpr u8 multiply(u8 left, u8 right) {
    return left == 0 || right == 0 ? 0 : kPowers[kLogarithms[left] + kLogarithms[right]];
}

/// 0 for 0.
constexpr u8 inverse(u8 element) {
    return element == 0 ? 0 : kPowers[kGroupOrder - kLogarithms[element]];
}

/// Row `row` (0 to 7) of the 8 x 8 bit matrix that multiplies by `element`: element * 2^row.
constexpr u8 bitMatrixRow(u8 element, u32 row) {
    return element == 0 ? 0 : kPowers[kLogarithms[element] + row];
}

}  // namespace VXMediaTrans::gf256
