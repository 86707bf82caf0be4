#pragma once

#include <vxmediatrans/av_frame.h>

namespace VXMediaTrans {

/// What a jitter buffer keeps of a frame; the frame itself waits in its holder.
struct FrameBufferInfo {
    /// The stamps and the id of a record that stands for no frame.
    static constexpr u32 kUnset = 0xffffffff;
    static constexpr u32 kDefaultDurationMs = 20;

    u32 m_captureStamp = kUnset;
    u32 m_recvStamp = kUnset;
    u32 m_frameId = kUnset;
    u32 m_frameType = AVFrame::kUnknownFrameType;
    u32 m_decodeTime = 0;  ///< Set on release: capture stamp + decode delta + extra delay.
    u8 m_ssrc = 0;
    bool m_keyFrame = true;  ///< For audio: the frame holds speech.
    i32 m_codecType = 0;
    u32 m_duration = kDefaultDurationMs;

    static FrameBufferInfo of(const AVFrame& frame) {
        return {
            .m_captureStamp = frame.m_capStamp,
            .m_recvStamp = frame.m_recvStamp,
            .m_frameId = frame.m_idx,
            .m_frameType = frame.m_frameType,
            .m_ssrc = frame.m_ssrc,
            .m_keyFrame = frame.m_bKeyFrame || frame.m_bVoiceActive,
            .m_codecType = frame.m_codecType,
            .m_duration = frame.m_duration,
        };
    }
};

}  // namespace VXMediaTrans
