#pragma once

#include <cstddef>
#include <span>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Sets `target` to the XOR of the sources, each of which is as long and does not overlap it.
/// Nothing needs to be aligned. Uses AVX2 where the processor has it.
void xorBlocks(std::span<u8> target, std::span<const u8* const> sources);

/// What `xorBlocks` does on a processor without AVX2.
void xorBlocksPortable(std::span<u8> target, std::span<const u8* const> sources);

}  // namespace VXMediaTrans
