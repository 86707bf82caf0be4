#pragma once

// Every packet is one frame: a header, then the message.
//
//   normal    u32 length (header included), u32 uri, u16 result code
//   compact   u16 of length << 4 | uri, marked by the top bit of the frame's fourth byte
//
// The compact form is accepted and never sent.

#include <cstddef>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The result code of success, and the only one that this side sends.
inline constexpr u16 kResSuccess = 200;

struct PacketHeader {
    static constexpr u32 kSize = 10;
    /// How many of a frame's first bytes tell its length and form.
    static constexpr u32 kLengthBytes = 4;
    static constexpr u32 kCompactUriBits = 4;

    u32 m_length = 0;
    u32 m_uri = 0;
    u16 m_resCode = kResSuccess;

    static void fields(auto& io, auto& self) { io(self.m_length, self.m_uri, self.m_resCode); }
};

/// Whether the bytes begin a frame of the compact form; false when they are too few to tell.
bool isCompactFrame(const void* data, size_t size);

/// The length that a frame claims, in either form; 0 when the bytes are too few to tell.
u32 peekFrameLength(const void* data, size_t size);

}  // namespace VXMediaTrans
