#pragma once

#include <span>
#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// An encoded video frame as the host gave it. The bytes are only borrowed.
struct PushedVideoFrame {
    std::span<const u8> m_data;
    i32 m_ptsMs = 0;
    i32 m_dtsMs = 0;
    bool m_keyframe = false;
};

/// A raw AAC frame as the host gave it. The bytes are only borrowed.
struct PushedAudioFrame {
    std::span<const u8> m_data;
    i32 m_timestampMs = 0;
};

/// One frame on its way to the RTMP server.
struct EncoderPacket {
    enum class Type : i32 { kAudio = 0, kH264 = 1, kH265 = 2 };

    bool isVideo() const { return m_type != Type::kAudio; }
    i32 size() const { return static_cast<i32>(m_data.size()); }

    std::vector<u8> m_data;  ///< H.264: length-prefixed NAL units. Otherwise the host's bytes.
    Type m_type = Type::kAudio;
    bool m_keyframe = false;
    i64 m_ptsMs = 0;
    i64 m_dtsMs = 0;
    i64 m_dtsUsec = 0;  ///< The host's decode time, before any adjustment.
    /// Video only; the higher, the more other frames depend on this one.
    i32 m_priority = 0;
    i32 m_dropPriority = 0;
};

}  // namespace VXMediaTrans
