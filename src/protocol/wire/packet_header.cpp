/*
 * Peeks at a frame's first bytes through temporary Unpack objects, so the caller's position does
 * not move.
 */
#include "protocol/wire/packet_header.h"

#include "protocol/wire/unpack.h"

namespace VXMediaTrans {

bool isCompactFrame(const void* data, size_t size) {
    constexpr u32 kCompactMark = 0x80000000;
    // Under four bytes popUint32() yields 0, which has no mark.
    return (Unpack(data, size).popUint32() & kCompactMark) != 0;
}

u32 peekFrameLength(const void* data, size_t size) {
    Unpack frame(data, size);
    // A compact word of 0x0123 gives length 0x12, that is 18.
    return isCompactFrame(data, size) ? frame.popUint16() >> PacketHeader::kCompactUriBits
                                      : frame.popUint32();
}

}  // namespace VXMediaTrans
