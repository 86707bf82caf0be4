#pragma once

#include <algorithm>

#include <vxmediatrans/types.h>

// Limits and budgets that several media areas derive from a bitrate or a loss ratio.
namespace VXMediaTrans {

/// How often, in ms, a P2P sub-stream of this bitrate chooses its publisher again.
u32 getLimitByBitrate(u32 bitrateBps);

/// A packet budget of 300 per 100 kbit/s, and at least 300.
u32 scaleByBitrate(u32 bitrateBps);

u32 packetsPerSecond(u32 bitrateBps, u32 packetBytes, u32 extraPackets);

/// The resend rounds, 1 to 10, after which at most half a packet of `count` is expected to be
/// missing when `lost` of every `total` packets get lost.
u32 calcResendTimes(u32 count, u32 total, u32 lost);

constexpr u32 capAt1000(u32 value, bool cap) {
    return cap ? std::min<u32>(value, 1000) : value;
}

/// The smaller of the two, where a limit of 0 means none.
constexpr u32 minIfSet(u32 value, u32 limit) {
    return limit != 0 && limit < value ? limit : value;
}

/// The resolution to publish, as `width << 16 | height`. A configured height keeps the aspect
/// ratio (with `keepSmaller` it only ever shrinks the picture); without one the rate decides.
u32 scaleResolution(u32 width, u32 height, u32 configuredWidth, u32 configuredHeight, bool forced,
                    u32 rateKbps, bool keepSmaller);

}  // namespace VXMediaTrans
