#pragma once

#include <string>
#include <vector>

#include <vxmediatrans/types.h>

#include "foundation/host_buffer.h"

namespace VXMediaTrans {

/// Consecutive encoded frames that travel in one packet, with the stamps of the first. Pooled.
struct AudioMultiFramePacket {
    /// What the payload's four-bit count can tell.
    static constexpr u32 kMaxFrames = 15;
    /// For all frames, with one index byte each.
    static constexpr size_t kMaxFrameBytes = 1500;

    u32 m_captureStamp = 0;
    u32 m_encodeStamp = 0;
    u32 m_postTime = 0;
    u32 m_seq = 0;
    u32 m_codecId = 0;
    u32 m_frameIndex = 0;
    u8 m_ssrc = 0;
    bool m_hasKeyFrame = false;
    std::vector<HostBuffer> m_frames;

    u32 frameCount() const { return static_cast<u32>(m_frames.size()); }
    /// Each frame behind its index in the packet. False when they are too long.
    bool serializeFrames(std::string& bytes) const;
    /// The payload of the stream packet. False when the frames are too long.
    bool toPayload(bool withKeyByte, std::string& payload) const;
    /// Gives the frames back to the host.
    void reset();
};

}  // namespace VXMediaTrans
