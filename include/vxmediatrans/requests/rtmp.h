#pragma once

#include <string>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// Starts pushing a stream to an RTMP server. The stream id is the host's to choose. Media flows
/// once the parameters and the video header are known, and only while the user is in a channel.
struct StartRtmpPublishRequest : Record<52> {
    u32 m_appId = 0;  ///< Not read.
    u64 m_streamId = 0;
    std::string m_url;
    std::string m_playPath;  ///< The stream key. It is never logged.
};

/// Ends a push.
struct StopRtmpPublishRequest : Record<203> {
    u32 m_appId = 0;  ///< Not read.
    u64 m_streamId = 0;
};

/// Moves a push to another URL.
struct ChangeRtmpUrlRequest : Record<205> {
    u64 m_streamId = 0;
    std::string m_url;
};

/// Chooses how the next push of a stream adapts its bitrate.
struct RtmpFlowControlRequest : Record<204> {
    static constexpr u32 kNone = 0;
    static constexpr u32 kFastReacting = 1;
    static constexpr u32 kTimeWindow = 2;

    u64 m_streamId = 0;
    u32 m_policy = kFastReacting;
};

/// Describes the video or the audio of a push; send it once for each.
struct RtmpMediaParamRequest : Record<201> {
    static constexpr u32 kEncodeH264 = 0;
    static constexpr u32 kEncodeH265 = 1;
    static constexpr u32 kEncodeNoVideo = 2;

    struct Video {
        u32 m_width = 0;
        u32 m_height = 0;
        u32 m_fps = 0;
        u32 m_minBitrate = 0;
        u32 m_maxBitrate = 0;
        u32 m_initBitrate = 0;
        u32 m_encodeType = kEncodeH264;
    };

    struct Audio {
        u32 m_channels = 0;
        u32 m_sampleRate = 0;
        u32 m_bitsPerSample = 0;
        u32 m_bitrate = 0;
    };

    u64 m_streamId = 0;
    u32 m_isAudio = 0;  ///< Non-zero: `m_audio` is read, else `m_video`.
    Video m_video;
    Audio m_audio;
};

/// One encoded video frame of a push, or its video header.
struct RtmpVideoDataRequest : Record<200> {
    u32 m_appId = 0;  ///< Not read.
    u32 m_pts = 0;
    u32 m_dts = 0;
    u32 m_length = 0;
    u32 m_reserved = 0;
    u64 m_streamId = 0;
    /// The data is the SPS and PPS in Annex-B form (H.264) or the decoder configuration (H.265).
    bool m_isHeader = false;
    bool m_isKeyFrame = false;
    u8* m_data = nullptr;  ///< Taken over by the module.
};

/// One AAC frame of a push.
struct RtmpAudioDataRequest : Record<202> {
    u8* m_data = nullptr;  ///< Taken over by the module.
    u32 m_length = 0;
    u32 m_stamp = 0;
    u64 m_streamId = 0;
};

}  // namespace VXMediaTrans
