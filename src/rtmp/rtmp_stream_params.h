#pragma once

#include <string>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

enum class RtmpEncodeType : i32 {
    kH264Encode = 0,
    kH265Encode = 1,
    kNoVideo = 2,
};

struct RtmpVideoParams {
    i32 m_width = 0;
    i32 m_height = 0;
    i32 m_fps = 0;
    /// In bits per second.
    i32 m_minBitrate = 0;
    i32 m_maxBitrate = 0;
    i32 m_initBitrate = 0;
    RtmpEncodeType m_encodeType = RtmpEncodeType::kNoVideo;
};

struct RtmpAudioParams {
    static constexpr i32 kAacLowComplexity = 2;

    i32 m_aacObjectType = 0;
    i32 m_channels = 0;
    i32 m_sampleRate = 0;
    i32 m_bitsPerSample = 0;
    i32 m_audioBitrate = 0;
};

/// What the host has said about the media of one push. Media is accepted once it has given all
/// three groups, also for a push without video.
struct RtmpStreamParams {
    static constexpr u32 kHasVideoHeader = 0x1;
    static constexpr u32 kHasVideoParams = 0x10;
    static constexpr u32 kHasAudioParams = 0x100;

    bool isComplete() const {
        return m_flags == (kHasVideoHeader | kHasVideoParams | kHasAudioParams);
    }
    bool isAudioOnly() const { return m_video.m_encodeType == RtmpEncodeType::kNoVideo; }
    void clear() { m_flags = 0; }

    u32 m_flags = 0;
    /// H.264: the SPS and PPS in Annex B form. H.265: the decoder configuration as it is sent.
    std::string m_videoHeader;
    RtmpVideoParams m_video;
    RtmpAudioParams m_audio;
};

}  // namespace VXMediaTrans
