#pragma once

// The coming and going of the streams that the user watches or hears.

#include <map>
#include <string>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// A remote stream has come, has begun to play or has gone. Audio and video are told separately.
/// Video may be subscribed to (`SubscribeStreamRequest`) only once it has arrived.
struct AudioSpeakerEvent : Record<1007> {
    /// Values of m_media.
    static constexpr u32 kAudio = 0;
    static constexpr u32 kVideo = 1;

    /// Values of m_action.
    static constexpr u32 kStarted = 0;  ///< Audio: the speaker was added. Video: the first picture.
    static constexpr u32 kArrived = 1;  ///< Video only.
    static constexpr u32 kStopped = 2;

    u32 m_media = kAudio;
    u32 m_action = kStarted;
    u64 m_audioUid = 0;  ///< The publisher, in an event about audio.
    u64 m_videoUid = 0;  ///< The publisher, in an event about video.
    u64 m_groupId = 0;   ///< Video only, like the sub-channel and the name.
    u64 m_streamId = 0;
    u64 m_subSid = 0;
    u64 m_reserved = 0;
    bool m_pullAudioFrame = false;  ///< Audio that starts: the host is to fetch the frames itself.
    std::map<u8, u32> m_metaData;   ///< Video that arrives: what the publisher says of it.
    std::map<std::string, std::string> m_params;  ///< Audio that starts: as the host opened it.
    std::string m_streamName;
};

/// A video stream is no longer played; its frames have been dropped.
struct StopPlayEvent : Record<1033> {
    u64 m_groupId = 0;
    u64 m_streamId = 0;
};

/// A stream from a CDN or from peers was subscribed to, and its decoder is open already.
struct DecoderReadyEvent : Record<1034> {
    u64 m_groupId = 0;
    u64 m_streamId = 0;
    u32 m_decoderId = 0;  ///< What `IHostVideoDecoder::getDecoderId` gave.
};

/// At least a fifth of the video packets had to be asked for again or never came, and a lower code
/// rate is on offer. At most once in two seconds.
struct RecvRateLowEvent : Record<1031> {
    u32 m_appId = 0;
    u32 m_receivedCount = 0;
    u32 m_expectedCount = 0;
    u32 m_rttMs = 0;
    u8 m_flag = 0;
};

/// The code rates on offer have changed. Choose one with `ChangeCodeRateRequest`.
struct CodeRateInfoEvent : Record<1032> {
    u32 m_appId = 0;
    std::map<u32, u32> m_codeRates;  ///< Each with its crop flag.
    u32 m_reserved1 = 0;
    u32 m_reserved2 = 0;
};

/// How loud each speaker is in the mixed audio of a CDN stream, at the moment now being played.
struct MixAudioVolumeEvent : Record<1064> {
    u64 m_streamId = 0;
    std::map<u64, u32> m_volumes;  ///< By uid.
};

}  // namespace VXMediaTrans
