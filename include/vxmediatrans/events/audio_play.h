#pragma once

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// Query: asks the host about the state of its audio. Unanswered it reads as "no".
struct SubscribeStreamMsg : Record<1005> {
    /// m_kind
    static constexpr u32 kIsSuspended = 0;   ///< "Yes" explains why nothing is heard.
    static constexpr u32 kIsPlaying = 1;     ///< Received audio is decoded only on a "yes".
    static constexpr u32 kIsPublishing = 2;  ///< The next upload report is sent only on a "yes".

    u32 m_kind = 0;
    u64 m_streamId = 0;  ///< 0 for all streams.
    bool m_answer = false;
};

/// How the audio link is doing, each time the proxy reports its packet counts.
struct LinkQualityEvent : Record<1014> {
    /// The bits of m_flags.
    static constexpr u32 kHighRtt = 1;       ///< Above 200 ms.
    static constexpr u32 kUplinkLoss = 2;    ///< Above 15 %.
    static constexpr u32 kDownlinkLoss = 4;  ///< Above 15 %.

    u32 m_rttMs = 0;
    u32 m_upSent = 0;
    u32 m_upReceived = 0;
    u32 m_downSent = 0;
    u32 m_downReceived = 0;
    u32 m_flags = 0;
};

/// Once in a channel: that audio plays, or that none has within 30 seconds.
struct ChannelAudioStateEvent : Record<1015> {
    /// m_state
    static constexpr u32 kNobodySpeaks = 1;
    static constexpr u32 kPlaying = 2;
    static constexpr u32 kSpeakerNotHeard = 3;

    u32 m_state = 0;
    u64 m_topSid = 0;
    u64 m_subSid = 0;
};

/// The volume of every fiftieth decoded frame of a speaker. On the stream's decode thread.
struct AudioFrameVolumeEvent : Record<1016> {
    u64 m_uid = 0;
    u32 m_level = 0;  ///< 0 to 100.
    u64 m_streamId = 0;
};

}  // namespace VXMediaTrans
