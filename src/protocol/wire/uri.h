#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The family of servers that a message belongs to: the low byte of its uri.
enum class ServerType : u8 {
    kQvsAudio = 1,
    kMediaProxy = 2,
    kQvsAllocator = 3,
    kMergeLink = 5,
    kStatistics = 13,
    kCdnProxy = 35,
    kPeer = 36,
    kWqAllocator = 68,
    kVideoLogin = 98,
    kSignalRequest = 100,
    kSignalPong = 102,
};

/// A uri names a message: its number within the family, then the family.
constexpr u32 makeUri(u32 number, ServerType type) {
    return (number << 8) | static_cast<u32>(type);
}

/// The first of the two numbers by which logs print a uri.
constexpr u32 uriNumber(u32 uri) {
    return uri >> 8;
}

/// The second of the two numbers by which logs print a uri.
constexpr u32 uriServerType(u32 uri) {
    return uri & 0xFF;
}

}  // namespace VXMediaTrans
