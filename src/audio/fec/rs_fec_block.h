#pragma once

#include <string>
#include <string_view>

#include <vxmediatrans/types.h>

#include "foundation/byte_io.h"

namespace VXMediaTrans {

inline constexpr u32 kRsFecPrefixBytes = 4;

/// A packet as it enters the erasure code: a little-endian length that counts itself, the packet,
/// and zeros up to `blockBytes`, in which the first two must fit.
inline std::string makeRsFecBlock(std::string_view packet, u32 blockBytes) {
    std::string block;
    block.reserve(blockBytes);
    ByteWriter(block)
        .writeLe<u32>(static_cast<u32>(packet.size()) + kRsFecPrefixBytes)
        .writeText(packet);
    block.resize(blockBytes);
    return block;
}

inline u8* blockData(std::string& block) {
    return reinterpret_cast<u8*>(block.data());
}

}  // namespace VXMediaTrans
