#pragma once

#include <map>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// The app's links changed between the proxies and the CDN, or lost their mode.
struct NonMergeLinkModeEvent : Record<1037> {
    u32 m_appId = 0;
    u32 m_reserved = 0;
};

/// The channels in which one publisher's stream can be watched.
struct AudienceStreamInfo {
    struct Channel {
        u32 m_transcodeReady = 0;
        std::map<u16, u32> m_metaData;

        bool operator==(const Channel&) const = default;
    };

    u32 m_uid = 0;
    u32 m_subSid = 0;
    u32 m_appId = 0;
    std::map<u32, Channel> m_channels;  ///< By channel id.

    bool operator==(const AudienceStreamInfo&) const = default;
};

/// The server changed the streams on offer. Carries all of them.
struct AudienceStreamConfigEvent : Record<1038> {
    std::map<u64, AudienceStreamInfo> m_streams;  ///< By user id (upper half) and publish id.
};

/// The meta data of a watched stream's publisher changed.
struct PublisherMetaDataEvent : Record<1039> {
    /// Keys of m_metaData. Keys 61 and 80 to 111 are the publishing host's own.
    static constexpr u8 kMicPos = 1;
    static constexpr u8 kClientType = 2;
    static constexpr u8 kResolution = 3;  ///< Width in the upper 16 bits, height in the lower.
    static constexpr u8 kBitRate = 4;
    static constexpr u8 kFrameRate = 5;
    static constexpr u8 kEncodeType = 6;
    static constexpr u8 kAudioSubscribe = 7;

    u32 m_publishId = 0;
    u64 m_streamId = 0;
    u64 m_groupId = 0;
    u32 m_bitRate = 0;
    u32 m_frameRate = 0;
    std::map<u8, u32> m_metaData;  ///< Everything known, not only what changed.
};

}  // namespace VXMediaTrans
