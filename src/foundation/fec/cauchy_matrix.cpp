// The coefficient tables of the erasure code, generated at compile time.
//
// Each table begins with the entries that other clients are known to use and goes on by a rule of
// our own. A peer can decode a group only if both sides agree on every coefficient it uses, so
// neither the known entries nor the rules may change.

#include "foundation/fec/cauchy_matrix.h"

#include <algorithm>
#include <array>
#include <bit>
#include <initializer_list>
#include <span>
#include <utility>

#include "foundation/fec/galois_field.h"

namespace VXMediaTrans {
namespace {

using Elements = std::array<u8, gf256::kGroupOrder>;
using ElementList = std::initializer_list<u8>;

/// The XORs that multiplying by the element takes.
constexpr int bitMatrixOnes(u8 element) {
    int ones = 0;
    for (u32 row = 0; row < 8; ++row) {
        ones += std::popcount(gf256::bitMatrixRow(element, row));
    }
    return ones;
}

/// The non-zero elements, cheapest first and otherwise by value.
constexpr Elements kByCost = [] {
    std::array<std::pair<int, u8>, gf256::kGroupOrder> costs{};
    for (u32 index = 0; index < costs.size(); ++index) {
        const auto element = static_cast<u8>(index + 1);
        costs[index] = {bitMatrixOnes(element), element};
    }
    std::sort(costs.begin(), costs.end());
    Elements elements{};
    std::transform(costs.begin(), costs.end(), elements.begin(),
                   [](const auto& cost) { return cost.second; });
    return elements;
}();

/// The elements of `order`, with `front` moved to the beginning and `back` to the end.
constexpr Elements arrange(std::span<const u8> order, ElementList front, ElementList back = {}) {
    const auto contains = [](ElementList list, u8 element) {
        return std::find(list.begin(), list.end(), element) != list.end();
    };
    Elements elements{};
    auto next = std::copy(front.begin(), front.end(), elements.begin());
    next = std::copy_if(order.begin(), order.end(), next, [&](u8 element) {
        return !contains(front, element) && !contains(back, element);
    });
    std::copy(back.begin(), back.end(), next);
    return elements;
}

// Up to six recovery blocks: row 1 holds distinct elements a[j], and each further row is
// 1 / (x + 1 / a[j]). Its x is the inverse of an element that row 1 has no room for.

constexpr u32 kMinSmallCount = 2;
constexpr u32 kMaxSmallCount = 6;
constexpr u8 kKnownUnusedOfTwoRows = 63;
constexpr u8 kKnownXOfThreeRows = 73;

constexpr std::array<Elements, kMaxSmallCount - kMinSmallCount + 1> kFirstRows = {
    arrange(kByCost, {1, 195, 2, 4, 162, 81, 8, 194}, {kKnownUnusedOfTwoRows}),
    arrange(kByCost, {4, 16, 81, 6, 5, 80, 162, 83}, {gf256::inverse(kKnownXOfThreeRows)}),
    arrange(kByCost, {195, 2, 1, 65, 149, 99, 34, 81}),
    arrange(kByCost, {81, 227, 178, 171, 4, 24, 46, 101}),
    arrange(kByCost, {120, 3, 193, 22, 16, 87, 2, 233}),
};

/// Rows 1 and up of one code.
using SmallMatrix = std::array<Elements, kMaxSmallCount - 1>;

constexpr SmallMatrix makeSmallMatrix(u32 recoveryCount) {
    const Elements& firstRow = kFirstRows[recoveryCount - kMinSmallCount];
    SmallMatrix matrix{firstRow};
    for (u32 row = 2; row < recoveryCount; ++row) {
        const u8 x = gf256::inverse(firstRow[firstRow.size() + 1 - row]);
        for (u32 column = 0; column < gf256::kSize - recoveryCount; ++column) {
            matrix[row - 1][column] = gf256::inverse(x ^ gf256::inverse(firstRow[column]));
        }
    }
    return matrix;
}

constexpr std::array kSmallMatrices = {makeSmallMatrix(2), makeSmallMatrix(3), makeSmallMatrix(4),
                                       makeSmallMatrix(5), makeSmallMatrix(6)};

// Seven and more: the coefficient is Y[j] / (X[i] + Y[j]) with Y[0] = 1. A code takes its X from
// the front of one list of the elements 2 to 255, and its other Y from the rest of that list.

constexpr u32 kPointCount = gf256::kSize - 2;
constexpr u8 kKnownLastY = 21;
constexpr Elements kPoints = arrange(kByCost, {194, 3, 163, 5, 9, 80, 130, 131}, {kKnownLastY, 1});

constexpr std::span<const u8> pointsLeftForY(u32 recoveryCount) {
    return std::span(kPoints).first(kPointCount).subspan(recoveryCount - 1);
}

constexpr Elements kYOfSevenRows = arrange(pointsLeftForY(7), {88, 49, 27, 7, 166, 118, 21, 45});
constexpr Elements kYOfEightRows = arrange(pointsLeftForY(8), {88, 7, 118, 27, 42, 166, 49, 144});

u8 pointY(u32 recoveryCount, u32 column) {
    if (column == 0) {
        return 1;
    }
    switch (recoveryCount) {
        case 7:
            return kYOfSevenRows[column - 1];
        case 8:
            return kYOfEightRows[column - 1];
        default:
            return pointsLeftForY(recoveryCount)[column - 1];
    }
}

}  // namespace

u8 cauchyCoefficient(u32 recoveryCount, u32 row, u32 column) {
    if (row == 0) {
        return 1;
    }
    if (recoveryCount <= kMaxSmallCount) {
        return kSmallMatrices[recoveryCount - kMinSmallCount][row - 1][column];
    }
    const u8 y = pointY(recoveryCount, column);
    return gf256::multiply(y, gf256::inverse(kPoints[row - 1] ^ y));
}

}  // namespace VXMediaTrans
