#pragma once

#include <string>

#include <vxmediatrans/trans_message.h>
#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The proxy has acknowledged the first packet of a published stream's audio or video, or has
/// refused its video.
struct UplinkStateEvent : Record<1023> {
    static constexpr u32 kRefused = 0;
    static constexpr u32 kAcknowledged = 1;
    static constexpr u32 kVideo = 0;
    static constexpr u32 kAudio = 1;

    u32 m_state = kAcknowledged;
    u32 m_media = kVideo;
    u64 m_streamId = 0;
    std::string m_extParam;  ///< The text that the proxy list gave with the stream.
};

/// Asks the host to retune an encoder: the video's rates, or the audio's quality.
struct AudioEncodeQualityEvent : Record<1024> {
    static constexpr u32 kVideo = 0;
    static constexpr u32 kAudio = 1;

    u32 m_media = kVideo;
    u32 m_bitrateKbps = 0;
    u32 m_frameRate = 0;
    u32 m_audioQuality = 0;  ///< 0 for low, 2 for high.
    u64 m_streamId = 0;      ///< 0 for audio, where all streams are meant.
};

}  // namespace VXMediaTrans
