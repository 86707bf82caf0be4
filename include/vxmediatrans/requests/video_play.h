#pragma once

#include <map>
#include <vector>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// Starts or stops receiving the video of a stream. Needs the channel.
struct SubscribeStreamRequest : Record<20> {
    u32 m_appId = 0;
    u64 m_streamId = 0;
    bool m_subscribe = false;
};

/// Enters or leaves a stream on the proxies, audio and video. Needs the channel.
struct EnterOrLeaveStreamRequest : Record<70> {
    u32 m_appId = 0;
    u64 m_streamId = 0;
    bool m_enter = false;
};

/// Chooses another of the code rates on offer. Needs the channel.
struct ChangeCodeRateRequest : Record<22> {
    u32 m_appId = 0;
    u32 m_codeRate = 0;
};

/// Direct: the delay of the host's video decoder, for the statistics.
struct DecodeDelayRequest : Record<9> {
    static constexpr u32 kVideoDecoder = 1;

    u32 m_selector = kVideoDecoder;  ///< Any other value is ignored.
    u32 m_delayMs = 0;
    u32 m_appId = 0;
};

/// A notice from the host's hardware decoder or renderer. Needs the channel.
struct VideoStatusRequest : Record<23> {
    static constexpr u32 kHardDecode = 1;
    static constexpr u32 kHardRender = 2;

    u32 m_status = 0;
    u32 m_appId = 0;
    u32 m_reserved = 0;
    u64 m_streamId = 0;
};

/// Something happened to the view that shows a stream. Needs the channel.
struct ViewPlayEventRequest : Record<24> {
    /// The only event that is more than logged: it enters the first-play statistics.
    static constexpr u32 kPlayStarted = 0;

    u32 m_eventType = kPlayStarted;
    u32 m_happenTime = 0;
    u64 m_groupId = 0;  ///< Its low 32 bits are the app id.
    u64 m_streamId = 0;
};

/// The state of a stream's decoder. A change from 2 to 1 counts as a return to normal.
struct DecodeStatusRequest : Record<64> {
    u32 m_status = 0;
    u64 m_groupId = 0;  ///< Not read.
    u64 m_streamId = 0;
};

/// The state of a stream's renderer. A change from 2 to 1 counts as a return to normal.
struct RenderStatusRequest : Record<65> {
    u32 m_status = 0;
    u64 m_groupId = 0;  ///< Not read.
    u64 m_streamId = 0;
};

/// Decoded pictures that the host has rendered. Needs the channel.
struct VideoRenderEventRequest : Record<46> {
    struct Entry {
        u32 m_appId = 0;
        u64 m_streamId = 0;
        u32 m_decodeIndex = 0;
        u32 m_renderStamp = 0;
    };

    std::vector<Entry> m_entries;
};

/// The way of one video frame from its capture to the screen.
struct PlayDelayRecord {
    u32 m_frameId = 0;
    u32 m_frameType = 0;
    u32 m_capStamp = 0;  ///< On the publisher's clock.
    u32 m_recvStamp = 0;
    u32 m_pendingStamp = 0;  ///< Left the jitter buffer.
    u32 m_decodeStamp = 0;   ///< Went to the decoder.
    u32 m_decodedStamp = 0;
    u32 m_preRenderStamp = 0;
    u32 m_inRenderQueueStamp = 0;
    u32 m_drawStamp = 0;
    u32 m_decodeIndex = 0;
    u32 m_pts = 0;
    bool m_fastAccess = false;

    /// \name Its way through the servers, as in `AVFrame`
    /// @{
    bool m_hasNetTime = false;
    u64 m_netRecvTime = 0;
    bool m_hasSeiDelay = false;
    u32 m_seiDtsOffset = 0;
    u64 m_seiStage1 = 0;
    u64 m_seiStage2 = 0;
    u64 m_seiStage3 = 0;
    u8 m_uploaderType = 0;
    u8 m_encoderSource = 0;
    u64 m_seiLastPStamp = 0;
    /// @}
};

/// Frames that the host has drawn, for the delay and stall statistics. Needs the channel.
struct VideoFrameRenderRequest : Record<47> {
    struct Entry {
        u32 m_appId = 0;
        u64 m_streamId = 0;
        PlayDelayRecord m_record;
    };

    std::vector<Entry> m_entries;
};

/// Pictures that the host has put into its render queue. Needs the channel.
struct PicAddToRenderRequest : Record<48> {
    struct Entry {
        u32 m_appId = 0;
        u64 m_streamId = 0;
        u32 m_pictureCount = 0;
    };

    std::vector<Entry> m_entries;
};

/// The time-quality record that the decoder was given for a frame, completed with the host's own
/// stages. Needs the channel.
struct PlayDelayInfoRequest : Record<58> {
    u64 m_streamId = 0;
    u32 m_frameId = 0;  ///< Not read.
    std::map<u8, u32> m_stampsByStage;
};

}  // namespace VXMediaTrans
