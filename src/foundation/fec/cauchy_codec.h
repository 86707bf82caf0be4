#pragma once

#include <vxmediatrans/types.h>

// A Cauchy Reed-Solomon erasure code: from k data blocks of equal size it makes m recovery blocks,
// and any k of the k + m blocks restore the data. Recovery block 0 is the plain XOR of the data.
// When k and m are both above 1, k + m must not exceed 256 and the block size must be a multiple
// of 8. The functions keep no state, so any thread may call them.
namespace VXMediaTrans {

/// A block that arrived.
struct CauchyBlock {
    u8* m_data = nullptr;
    u8 m_row = 0;  ///< Below k the index of a data block, else k + the index of a recovery block.
};

/// Writes the m recovery blocks end to end. Returns 0, or -1 for a shape that is not allowed.
int cauchy_256_encode(int k, int m, const u8* const* dataBlocks, u8* recoveryBlocks,
                      int blockBytes);

/// Turns the recovery blocks among the k `blocks`, in their order, into the missing data blocks in
/// ascending order and sets their rows. With m = 1 the rebuilt block keeps its row.
/// Returns 0, or -1 and changes nothing: for a shape that is not allowed (noticed only when
/// something is missing), a row that occurs twice, or a row that the code does not have.
int cauchy_256_decode(int k, int m, CauchyBlock* blocks, int blockBytes);

}  // namespace VXMediaTrans
