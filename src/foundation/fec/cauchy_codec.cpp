// A block is eight sub-blocks, and a field element acts on it as an 8 x 8 bit matrix: sub-block b
// of the product is the XOR of the sub-blocks n for which bit n of element * 2^b is set. Data is
// thus only ever XORed. These bit matrices add and multiply like their elements, so decoding solves
// its equations on the coefficients alone and then applies the solution to the data once.

#include "foundation/fec/cauchy_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <bitset>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "foundation/fec/cauchy_matrix.h"
#include "foundation/fec/galois_field.h"
#include "foundation/fec/xor_blocks.h"

namespace VXMediaTrans {
namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = -1;
constexpr u32 kMaxBlocks = 256;
constexpr u32 kSubBlocks = 8;

struct Shape {
    u32 m_dataCount;
    u32 m_recoveryCount;
    std::size_t m_blockBytes;

    bool suitsMatrix() const {
        return m_dataCount + m_recoveryCount <= kMaxBlocks && m_blockBytes % kSubBlocks == 0;
    }

    u8 coefficient(u32 recoveryIndex, u32 dataIndex) const {
        return cauchyCoefficient(m_recoveryCount, recoveryIndex, dataIndex);
    }
};

/// A sum of blocks, each multiplied by a field element.
class BlockSum {
public:
    void add(u8 factor, const u8* block) {
        m_factors[m_count] = factor;
        m_blocks[m_count] = block;
        ++m_count;
    }

    /// `target` is none of the added blocks.
    void writeTo(std::span<u8> target) const {
        if (std::all_of(m_factors.begin(), m_factors.begin() + m_count,
                        [](u8 factor) { return factor == 1; })) {
            xorBlocks(target, std::span(m_blocks).first(m_count));
            return;
        }
        const std::size_t subBlockBytes = target.size() / kSubBlocks;
        for (u32 index = 0; index < kSubBlocks; ++index) {
            writeSubBlock(index, target.subspan(index * subBlockBytes, subBlockBytes));
        }
    }

private:
    void writeSubBlock(u32 index, std::span<u8> target) const {
        std::array<const u8*, kMaxBlocks * kSubBlocks> sources;
        std::size_t sourceCount = 0;
        for (u32 term = 0; term < m_count; ++term) {
            const u8* block = m_blocks[term];
            for (u32 bits = gf256::bitMatrixRow(m_factors[term], index); bits != 0;
                 bits &= bits - 1) {
                sources[sourceCount++] = block + std::countr_zero(bits) * target.size();
            }
        }
        xorBlocks(target, std::span(sources).first(sourceCount));
    }

    // Left uninitialised beyond the count: clearing them would cost as much as a short block.
    std::array<u8, kMaxBlocks> m_factors;
    std::array<const u8*, kMaxBlocks> m_blocks;
    u32 m_count = 0;
};

/// A square matrix over the field that can be inverted in place.
class SquareMatrix {
public:
    explicit SquareMatrix(std::size_t size) : m_size(size), m_elements(size * size) {}

    u8& at(std::size_t row, std::size_t column) { return m_elements[row * m_size + column]; }

    /// Gauss-Jordan elimination. No pivot is ever 0, because every square sub-matrix of a Cauchy
    /// matrix is invertible.
    void invert() {
        for (std::size_t pivot = 0; pivot < m_size; ++pivot) {
            const u8 scale = gf256::inverse(std::exchange(at(pivot, pivot), 1));
            for (std::size_t column = 0; column < m_size; ++column) {
                at(pivot, column) = gf256::multiply(at(pivot, column), scale);
            }
            for (std::size_t row = 0; row < m_size; ++row) {
                if (row != pivot) {
                    eliminate(row, pivot);
                }
            }
        }
    }

private:
    void eliminate(std::size_t row, std::size_t pivot) {
        const u8 factor = std::exchange(at(row, pivot), 0);
        for (std::size_t column = 0; column < m_size; ++column) {
            at(row, column) ^= gf256::multiply(at(pivot, column), factor);
        }
    }

    std::size_t m_size;
    std::vector<u8> m_elements;
};

/// The blocks of one group, sorted by kind.
struct Arrivals {
    std::vector<const CauchyBlock*> m_data;
    std::vector<CauchyBlock*> m_recovery;
    std::vector<u8> m_missingRows;  ///< As many as there are recovery blocks.
};

/// Rows come from the network, so they are checked before they index anything.
std::optional<Arrivals> sortArrivals(const Shape& shape, std::span<CauchyBlock> blocks) {
    Arrivals arrivals;
    arrivals.m_data.reserve(blocks.size());
    arrivals.m_recovery.reserve(blocks.size());
    arrivals.m_missingRows.reserve(blocks.size());

    std::bitset<kMaxBlocks> seen;
    for (CauchyBlock& block : blocks) {
        if (seen[block.m_row] || block.m_row >= shape.m_dataCount + shape.m_recoveryCount) {
            return std::nullopt;
        }
        seen[block.m_row] = true;
        if (block.m_row < shape.m_dataCount) {
            arrivals.m_data.push_back(&block);
        } else {
            arrivals.m_recovery.push_back(&block);
        }
    }
    for (u32 row = 0; row < shape.m_dataCount; ++row) {
        if (!seen[row]) {
            arrivals.m_missingRows.push_back(static_cast<u8>(row));
        }
    }
    return arrivals;
}

/// Writes what is left of a recovery block without the data blocks that arrived.
void removeArrivedData(const Shape& shape, const Arrivals& arrivals, const CauchyBlock& recovery,
                       u8* remainder) {
    BlockSum sum;
    sum.add(1, recovery.m_data);
    for (const CauchyBlock* data : arrivals.m_data) {
        sum.add(shape.coefficient(recovery.m_row - shape.m_dataCount, data->m_row), data->m_data);
    }
    sum.writeTo({remainder, shape.m_blockBytes});
}

void rebuildMissing(const Shape& shape, const Arrivals& arrivals) {
    const std::size_t count = arrivals.m_recovery.size();
    const auto remainders = std::make_unique_for_overwrite<u8[]>(count * shape.m_blockBytes);
    const auto remainder = [&](std::size_t index) {
        return remainders.get() + index * shape.m_blockBytes;
    };

    SquareMatrix matrix(count);
    for (std::size_t row = 0; row < count; ++row) {
        const CauchyBlock& recovery = *arrivals.m_recovery[row];
        removeArrivedData(shape, arrivals, recovery, remainder(row));
        for (std::size_t column = 0; column < count; ++column) {
            matrix.at(row, column) = shape.coefficient(recovery.m_row - shape.m_dataCount,
                                                       arrivals.m_missingRows[column]);
        }
    }
    matrix.invert();

    for (std::size_t row = 0; row < count; ++row) {
        BlockSum sum;
        for (std::size_t column = 0; column < count; ++column) {
            sum.add(matrix.at(row, column), remainder(column));
        }
        sum.writeTo({arrivals.m_recovery[row]->m_data, shape.m_blockBytes});
    }
}

std::optional<Shape> makeShape(int k, int m, int blockBytes) {
    if (k < 1 || m < 1 || blockBytes < 0) {
        return std::nullopt;
    }
    return Shape{static_cast<u32>(k), static_cast<u32>(m), static_cast<std::size_t>(blockBytes)};
}

}  // namespace

int cauchy_256_encode(int k, int m, const u8* const* dataBlocks, u8* recoveryBlocks,
                      int blockBytes) {
    const std::optional<Shape> shape = makeShape(k, m, blockBytes);
    if (!shape) {
        return kFailure;
    }
    const std::span data(dataBlocks, shape->m_dataCount);
    const auto recovery = [&](u32 index) {
        return std::span(recoveryBlocks + index * shape->m_blockBytes, shape->m_blockBytes);
    };

    if (k == 1) {
        for (u32 index = 0; index < shape->m_recoveryCount; ++index) {
            std::copy_n(data[0], shape->m_blockBytes, recovery(index).begin());
        }
        return kSuccess;
    }

    xorBlocks(recovery(0), data);
    if (m > 1 && !shape->suitsMatrix()) {
        return kFailure;
    }
    for (u32 index = 1; index < shape->m_recoveryCount; ++index) {
        BlockSum sum;
        for (u32 column = 0; column < data.size(); ++column) {
            sum.add(shape->coefficient(index, column), data[column]);
        }
        sum.writeTo(recovery(index));
    }
    return kSuccess;
}

int cauchy_256_decode(int k, int m, CauchyBlock* blocks, int blockBytes) {
    const std::optional<Shape> shape = makeShape(k, m, blockBytes);
    if (!shape) {
        return kFailure;
    }
    if (k == 1) {
        blocks[0].m_row = 0;  // every block of such a group is the data
        return kSuccess;
    }

    const std::optional<Arrivals> arrivals = sortArrivals(*shape, {blocks, shape->m_dataCount});
    if (!arrivals) {
        return kFailure;
    }
    if (arrivals->m_recovery.empty()) {
        return kSuccess;
    }
    if (m > 1 && !shape->suitsMatrix()) {
        return kFailure;
    }

    rebuildMissing(*shape, *arrivals);
    if (m > 1) {
        for (std::size_t index = 0; index < arrivals->m_recovery.size(); ++index) {
            arrivals->m_recovery[index]->m_row = arrivals->m_missingRows[index];
        }
    }
    return kSuccess;
}

}  // namespace VXMediaTrans
