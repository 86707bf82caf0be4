#pragma once

// A P2P stream is cut into N sub-streams: slice s belongs to sub-stream s mod N. A viewer takes
// each sub-stream from one publisher, which is another viewer or one of two pseudo publishers.

#include <array>
#include <map>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The width of a sub-stream mask.
inline constexpr u32 kMaxSubStreams = 64;

template <typename T>
using PerSubStream = std::array<T, kMaxSubStreams>;

/// The key of the pull of the whole stream; the key of any other pull is its sub-stream mask.
inline constexpr u64 kFullStreamKey = 0xFFFFFFFF;

/// The CDN, taken for want of a usable peer.
inline constexpr u64 kCdnUid = 0;
/// The CDN as granted by its proxy: a fixed sub-stream, or one won by competing.
inline constexpr u64 kCdnProxyUid = 0xFFFFFFFF;

constexpr bool isCdnUid(u64 uid) {
    return uid == kCdnUid || uid == kCdnProxyUid;
}

inline constexpr u64 kNoSliceSeq = ~0ULL;
/// The highest sequence held of a sub-stream, by stream id.
using SeqsByStream = std::map<u64, u64>;

inline constexpr u32 kUnknownDelay = 0xFFFFFFFF;

/// Moves a running delay, in which 0 means none yet, halfway to a new sample.
constexpr void smoothDelay(u32& smoothedMs, u32 sampleMs) {
    smoothedMs = smoothedMs == 0 ? sampleMs : (smoothedMs + sampleMs) / 2;
}

/// The bandwidth bar of a viewer that takes no subscriber.
inline constexpr u32 kClosedBwBar = 0xFFFFFFFF;

/// Why a sub-stream is taken from where it is. The first three are also the request types on the
/// wire, where a request to a peer has the value of `kCompete`.
enum class SubStreamSource : u8 {
    kForce = 0,
    kCompete = 1,
    kFixed = 2,
    kPeer = 3,
    kUnknown = 10,
};

}  // namespace VXMediaTrans
