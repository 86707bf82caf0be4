/*
 * Checks Cauchy erasure coding over GF(256), the XOR routines and the sizing of recovery groups. A
 * Group encodes random data blocks when it is built and keeps them, with their recovery blocks, as
 * the reference. Its decode step hands copies of chosen blocks to the decoder, which works in
 * place, and the result is then compared with the reference. Rows below k are data and the next m
 * are recovery. Other tests pin single coefficients and the bit layout, because an encoder and
 * decoder that changed together would still agree with each other.
 */
#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <random>
#include <set>
#include <vector>

#include <gmock/gmock.h>

#include "foundation/fec/cauchy_codec.h"
#include "foundation/fec/cauchy_matrix.h"
#include "foundation/fec/galois_field.h"
#include "foundation/fec/loss_model.h"
#include "foundation/fec/xor_blocks.h"

namespace VXMediaTrans {
namespace {

using Bytes = std::vector<u8>;

Bytes randomBytes(std::size_t count, std::mt19937& random) {
    Bytes bytes(count);
    // The generator goes by reference so that the caller's state advances; a copy would give each
    // block of a group the same bytes.
    std::ranges::generate(bytes, std::ref(random));
    return bytes;
}

/// Random data blocks, followed by their recovery blocks.
struct Group {
    Group(int k, int m, int blockBytes) : m_k(k), m_m(m), m_blockBytes(blockBytes) {
        // The seed depends on the shape alone, so a failing group has the same bytes in every run.
        std::mt19937 random(k * 256 + m);
        std::vector<const u8*> data;
        for (int row = 0; row < k; ++row) {
            // Growing m_blocks moves the inner vectors but not their bytes, so the pointers
            // gathered here stay valid for the encoder.
            data.push_back(m_blocks.emplace_back(randomBytes(blockBytes, random)).data());
        }
        Bytes recovery(static_cast<std::size_t>(m) * blockBytes, 0xee);
        m_encodeResult = cauchy_256_encode(k, m, data.data(), recovery.data(), blockBytes);
        for (auto first = recovery.begin(); first != recovery.end(); first += blockBytes) {
            m_blocks.emplace_back(first, first + blockBytes);
        }
    }

    /// Decodes copies of the blocks of these rows into `m_arrived` and `m_entries`.
    int decode(const std::vector<int>& rows) {
        m_arrived.clear();
        m_entries.clear();
        for (const int row : rows) {
            // The modulo lets a test name a row outside the group and still pass real bytes: row
            // 255 among 5 blocks borrows block 0, while the entry keeps 255.
            m_arrived.push_back(m_blocks[row % m_blocks.size()]);
            m_entries.push_back({m_arrived.back().data(), static_cast<u8>(row)});
        }
        // The decoder is given no entry count, so the rows must hold at least m_k values.
        return cauchy_256_decode(m_k, m_m, m_entries.data(), m_blockBytes);
    }

    bool restoresFrom(const std::vector<int>& rows) {
        if (decode(rows) != 0) {
            return false;
        }
        // Decoding renames a recovery entry to the data row it has become, so the row is read back
        // from the entry and not from the argument. The set counts a row once, which means that
        // all m_k different data rows must be present with the right bytes.
        std::set<int> restored;
        for (std::size_t index = 0; index < rows.size(); ++index) {
            const int row = m_entries[index].m_row;
            if (row < m_k && m_arrived[index] == m_blocks[row]) {
                restored.insert(row);
            }
        }
        return std::ssize(restored) == m_k;
    }

    int m_k;
    int m_m;
    int m_blockBytes;
    int m_encodeResult;
    std::vector<Bytes> m_blocks;
    std::vector<Bytes> m_arrived;
    std::vector<CauchyBlock> m_entries;
};

Bytes coefficientRow(u32 m, u32 row, u32 count) {
    Bytes coefficients;
    for (u32 column = 0; column < count; ++column) {
        coefficients.push_back(cauchyCoefficient(m, row, column));
    }
    return coefficients;
}

TEST(ErasureCode, KeepsTheCoefficientsThatPeersUse) {
    // These are successive doublings, which fix the field's reduction: 128 doubled is 256, and 256
    // becomes 135, so overflow is folded back by XOR with 391. Then 135 doubled is 270, and 270 ^
    // 391 is 137.
    EXPECT_EQ(Bytes(&gf256::kPowers[7], &gf256::kPowers[12]), (Bytes{128, 135, 137, 149, 173}));
    EXPECT_EQ(coefficientRow(2, 1, 8), (Bytes{1, 195, 2, 4, 162, 81, 8, 194}));
    EXPECT_EQ(coefficientRow(3, 1, 8), (Bytes{4, 16, 81, 6, 5, 80, 162, 83}));
    EXPECT_EQ(coefficientRow(3, 2, 8), (Bytes{16, 4, 6, 81, 80, 5, 83, 162}));
    EXPECT_EQ(coefficientRow(4, 1, 8), (Bytes{195, 2, 1, 65, 149, 99, 34, 81}));
    EXPECT_EQ(coefficientRow(5, 1, 8), (Bytes{81, 227, 178, 171, 4, 24, 46, 101}));
    EXPECT_EQ(coefficientRow(6, 1, 8), (Bytes{120, 3, 193, 22, 16, 87, 2, 233}));
    // The 254 columns use different nonzero values out of 255, so exactly one is left over, and it
    // has to be 63.
    EXPECT_THAT(coefficientRow(2, 1, 254), testing::Not(testing::Contains(63)));

    const Bytes x = {194, 3, 163, 5, 9, 80, 130, 131};
    const std::pair<u32, Bytes> ys[] = {{7, {1, 88, 49, 27, 7, 166, 118, 21, 45}},
                                        {8, {1, 88, 7, 118, 27, 42, 166, 49, 144}},
                                        {254, {1, 21}}};
    // A coefficient is y / (x ^ y) in the field, tested here without dividing. For row 1 and
    // column 0 it is 1 / (194 ^ 1), the inverse of 195. Row 0 has no x and is left out, and m =
    // 254 leaves room for just two columns.
    for (const auto& [m, y] : ys) {
        for (u32 row = 1; row < m && row <= x.size(); ++row) {
            for (u32 column = 0; column < y.size(); ++column) {
                const u8 coefficient = cauchyCoefficient(m, row, column);
                EXPECT_EQ(gf256::multiply(coefficient, x[row - 1] ^ y[column]), y[column]) << m;
            }
        }
    }
}

TEST(ErasureCode, LaysOutProductsAsBitMatrices) {
    // With m = 2 the second block is multiplied by 195, whose rows are 195, 1, 2, 4 ... 64.
    const Bytes first = {0, 0, 0, 0, 0, 0, 0, 0xf0};
    // Byte j has only bit j set, so multiplying this block spells out the bit matrix of its
    // coefficient, one row per byte.
    const Bytes second = {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80};
    const u8* const data[] = {first.data(), second.data()};
    Bytes recovery(16);
    ASSERT_EQ(cauchy_256_encode(2, 2, data, recovery.data(), 8), 0);
    // The first block enters both rows unchanged and shows only in the last byte: 0xf0 ^ 0x80 is
    // 0x70 in the parity, and 0xf0 ^ 0x40 is 0xb0 in row 1.
    EXPECT_EQ(recovery, (Bytes{0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x70,     // parity
                               0xc3, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0xb0}));  // row 1
}

TEST(ErasureCode, EveryChoiceOfBlocksRestoresATypicalGroup) {
    Group group(10, 4, 8 * 37);
    // Each mask is a set of surviving blocks. Only the 1001 masks with exactly 10 of 14 bits set
    // are decoded; the others pass by the short circuit below.
    for (u32 mask = 0; mask < 1U << 14; ++mask) {
        std::vector<int> rows;
        for (u32 bits = mask; bits != 0; bits &= bits - 1) {
            rows.push_back(std::countr_zero(bits));
        }
        ASSERT_TRUE(rows.size() != 10 || group.restoresFrom(rows)) << mask;
    }
}

TEST(ErasureCode, RandomChoicesRestoreTheWidestGroupOfEveryTable) {
    std::mt19937 random(1);
    for (const int m : {2, 3, 4, 5, 6, 7, 8, 9, 40, 200, 254}) {
        Group group(256 - m, m, 8);
        ASSERT_EQ(group.m_encodeResult, 0);
        std::vector<int> rows(256);
        std::iota(rows.begin(), rows.end(), 0);
        for (int round = 0; round < 20; ++round) {
            // Even rounds lose only data blocks, odd rounds any blocks.
            std::ranges::sort(rows);
            // The first m rows after the shuffle are the lost ones. Sorting first puts the data
            // rows back in front, which the even rounds rely on. With m = 200 such a round loses
            // all 56 data rows, and decoding rests on rows 200 to 255 alone.
            std::shuffle(rows.begin(), rows.begin() + (round % 2 == 0 ? group.m_k : 256), random);
            std::vector<int> arrived(rows.begin() + m, rows.end());
            std::ranges::shuffle(arrived, random);
            ASSERT_TRUE(group.restoresFrom(arrived)) << "m " << m << " round " << round;
        }
    }
}

TEST(ErasureCode, NoTableRepeatsARatioBetweenTwoRows) {
    // A repeat is a singular 2 x 2 sub-matrix, which random losses would hardly ever meet.
    for (const u32 m : {2, 3, 4, 5, 6, 7, 8, 9, 30}) {
        for (u32 upper = 0; upper < m; ++upper) {
            for (u32 lower = upper + 1; lower < m; ++lower) {
                // The initial 0 makes a zero coefficient in the lower row show up as a repeat as
                // well. For m = 2 the 254 columns must give 254 further ratios, so 255 in total.
                std::set<u8> ratios = {0};
                for (u32 column = 0; column < 256 - m; ++column) {
                    const u8 divisor = gf256::inverse(cauchyCoefficient(m, upper, column));
                    ratios.insert(gf256::multiply(cauchyCoefficient(m, lower, column), divisor));
                }
                ASSERT_EQ(ratios.size(), 257 - m) << m << " " << upper << " " << lower;
            }
        }
    }
}

TEST(ErasureCode, RecoveryBlocksBecomeTheMissingBlocksInAscendingOrder) {
    Group group(10, 4, 1200);
    // Rows 1, 3 and 8 are missing. They are handed out by position in the entries, not by recovery
    // row: 13 stands first and becomes 1, 10 becomes 3, and 12 becomes 8.
    ASSERT_TRUE(group.restoresFrom({13, 0, 2, 10, 4, 5, 6, 7, 9, 12}));
    EXPECT_EQ(group.m_entries[0].m_row, 1);
    EXPECT_EQ(group.m_entries[3].m_row, 3);
    EXPECT_EQ(group.m_entries[9].m_row, 8);
}

TEST(ErasureCode, OneDataOrOneRecoveryBlockWorksWithAnySize) {
    Group copies(1, 3, 13);
    EXPECT_THAT(copies.m_blocks, testing::Each(copies.m_blocks[0]));
    EXPECT_TRUE(copies.restoresFrom({3}));

    Group parity(4, 1, 13);
    // With a single recovery block the bytes are restored but the entry keeps row 4, so
    // restoresFrom would fail here and the block is compared directly.
    ASSERT_EQ(parity.decode({0, 4, 3, 1}), 0);
    EXPECT_EQ(parity.m_arrived[1], parity.m_blocks[2]);
    EXPECT_EQ(parity.m_entries[1].m_row, 4);
}

TEST(ErasureCode, RefusesBadShapesAndRows) {
    Group odd(3, 2, 12);
    // A block size of 12 is no multiple of 8, which both coding directions refuse. Decoding still
    // succeeds when all data rows arrive, as nothing has to be computed.
    EXPECT_EQ(odd.m_encodeResult, -1);
    EXPECT_EQ(odd.decode({0, 1, 2}), 0);
    EXPECT_EQ(odd.decode({0, 1, 3}), -1);

    // Together these are 257 blocks, one more than the 256 rows that a byte can number.
    Group wide(2, 255, 8);
    EXPECT_EQ(wide.m_encodeResult, -1);
    EXPECT_EQ(wide.decode({0, 2}), -1);

    Group group(3, 2, 8);
    // The cases are a repeated data row, a repeated recovery row, the first row past the group and
    // the largest row. The recovery block stands first so that its unchanged bytes show that the
    // refusal came before any decoding.
    for (const std::vector<int>& rows : {std::vector{3, 0, 0}, {3, 3, 0}, {3, 0, 5}, {3, 0, 255}}) {
        EXPECT_EQ(group.decode(rows), -1);
        EXPECT_EQ(group.m_arrived[0], group.m_blocks[3]);
    }
}

TEST(XorBlocks, BothImplementationsHandleEveryLengthAndStayInsideIt) {
    std::mt19937 random(1);
    for (std::size_t length = 0; length <= 560; ++length) {
        const Bytes a = randomBytes(length, random);
        const Bytes b = randomBytes(length, random);
        const Bytes c = randomBytes(length, random);
        Bytes expected(length + 2, 0xee);
        for (std::size_t index = 0; index < length; ++index) {
            expected[index + 1] = a[index] ^ b[index] ^ c[index];
        }
        const u8* const sources[] = {a.data(), b.data(), c.data()};
        for (const auto implementation : {xorBlocks, xorBlocksPortable}) {
            // One guard byte on each side reveals a write outside the span, and the offset of one
            // leaves the span off any wider alignment. The old 0xee inside must be overwritten,
            // not mixed into the result.
            Bytes target(length + 2, 0xee);
            implementation(std::span(target).subspan(1, length), std::span(sources));
            ASSERT_EQ(target, expected) << length;
        }
    }
}

TEST(LossModel, SizesGroupsExactlyOrByTheNormalApproximation) {
    const struct {
        double m_loss;
        int m_dataCount;
        int m_expected;
    } cases[] = {{0, 10, 1},   {0.01, 10, 5}, {0.05, 10, 8},  {0.1, 10, 12},   {0.1, 20, 15},
                 {0.2, 5, 14}, {0.3, 40, 52}, {0.1, 100, 33}, {0.05, 250, 35}, {0.8, 5, 155}};
    // The result fits the smallest count that keeps the chance of losing more blocks than can be
    // repaired below 1e-7. At 1% loss and 10 data blocks, 4 recovery blocks fail with about 1.8e-7
    // and 5 with about 5e-9. Without loss there is still one.
    for (const auto& row : cases) {
        EXPECT_EQ(fecRecoveryCount(row.m_loss, row.m_dataCount, 1e-7), row.m_expected)
            << row.m_loss << " " << row.m_dataCount;
    }
    for (const int n : {0, 2, 254, 255, 1000}) {
        EXPECT_NEAR(logFactorial(n), std::lgamma(n + 1.0), 1e-8);
    }
    for (const double x : {-2.0, 0.0, 0.5, 4.0}) {
        // The error is taken relative to the true value: erfc(4) is about 1.5e-8, so an absolute
        // tolerance of this size would accept even 0.
        EXPECT_NEAR(erfcApprox(x) / std::erfc(x), 1, 1.2e-7);
    }
}

}  // namespace
}  // namespace VXMediaTrans
