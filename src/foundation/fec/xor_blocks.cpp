// The erasure code spends its time here, on many sources of a hundred-odd bytes each. A strip of
// the target therefore stays in registers while all sources pass, and is stored once. A length that
// is no multiple of the lane width makes the last lane overlap its neighbour instead of needing a
// byte-wise tail.
//
// The templates are always inlined, so that they take the instruction set of their caller.

#include "foundation/fec/xor_blocks.h"

#include <algorithm>
#include <cstring>

namespace VXMediaTrans {
namespace {

using Sources = std::span<const u8* const>;
using Lane16 [[gnu::vector_size(16)]] = u64;
using Lane32 [[gnu::vector_size(32)]] = u64;

constexpr std::size_t kMaxLanesPerStrip = 8;

/// Does the strip that begins at `start`, with as few lanes as reach the end.
template <typename Lane, std::size_t kLanes = kMaxLanesPerStrip>
[[gnu::always_inline]] inline void xorStrip(std::span<u8> target, Sources sources,
                                            std::size_t start) {
    const std::size_t lastLaneStart = start + (kLanes - 1) * sizeof(Lane);
    if constexpr (kLanes > 1) {
        if (lastLaneStart >= target.size()) {
            xorStrip<Lane, kLanes - 1>(target, sources, start);
            return;
        }
    }
    const std::size_t lastOffset = std::min(lastLaneStart, target.size() - sizeof(Lane));

    Lane sums[kLanes] = {};
    for (const u8* source : sources) {
#pragma GCC unroll 8
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            const std::size_t offset = lane + 1 < kLanes ? start + lane * sizeof(Lane) : lastOffset;
            Lane bytes;
            std::memcpy(&bytes, source + offset, sizeof(Lane));
            sums[lane] ^= bytes;
        }
    }
#pragma GCC unroll 8
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
        const std::size_t offset = lane + 1 < kLanes ? start + lane * sizeof(Lane) : lastOffset;
        const Lane sum = sums[lane];
        std::memcpy(target.data() + offset, &sum, sizeof(Lane));
    }
}

/// Uses the first of the lane types that fits into the target.
template <typename Lane, typename... NarrowerLanes>
[[gnu::always_inline]] inline void xorInLanes(std::span<u8> target, Sources sources) {
    if constexpr (sizeof...(NarrowerLanes) > 0) {
        if (target.size() < sizeof(Lane)) {
            xorInLanes<NarrowerLanes...>(target, sources);
            return;
        }
    }
    for (std::size_t start = 0; start < target.size(); start += kMaxLanesPerStrip * sizeof(Lane)) {
        xorStrip<Lane>(target, sources, start);
    }
}

#ifdef __x86_64__
[[gnu::target("avx2")]] void xorBlocksAvx2(std::span<u8> target, Sources sources) {
    xorInLanes<Lane32>(target, sources);
}
#endif

}  // namespace

void xorBlocks(std::span<u8> target, Sources sources) {
#ifdef __x86_64__
    if (target.size() >= sizeof(Lane32) && __builtin_cpu_supports("avx2")) {
        xorBlocksAvx2(target, sources);
        return;
    }
#endif
    xorBlocksPortable(target, sources);
}

void xorBlocksPortable(std::span<u8> target, Sources sources) {
    xorInLanes<Lane16, u32, u8>(target, sources);
}

}  // namespace VXMediaTrans
