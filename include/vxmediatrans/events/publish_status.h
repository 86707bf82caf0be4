#pragma once

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// Once a second for each published stream: how long its frames waited in the module before they
/// were sent, as the mean of the last second.
struct PublishDelayEvent : Record<6503> {
    u64 m_streamId = 0;
    u32 m_sendVideoDelayMs = 0;
    u32 m_sendAudioDelayMs = 0;
};

/// Once a second for each published stream: how far its start has come, and the rates of the last
/// second.
struct PublishStatusEvent : Record<6505> {
    u64 m_streamId = 0;
    /// The system's monotonic clock when the event was built.
    u32 m_systemTimeMs = 0;
    /// 0 once the proxy has acknowledged video. Before that, the furthest stage reached: 1 none,
    /// 2 proxies known, 3 to 6 connecting, 7 to 11 logging in, 12 stream announced, 13 and 14 first
    /// frame taken and sent; 15 to 17 when the request for proxies gave none.
    i32 m_publishStep = -1;
    /// 1 once the proxy has acknowledged video, at `m_firstAckSystemTimeMs`.
    u8 m_firstAck = 0;
    u32 m_firstAckSystemTimeMs = 0;
    u32 m_videoEncodeFrameRate = 0;
    u32 m_videoEncodeCodeRate = 0;
    u32 m_audioEncodeFrameRate = 0;
    u32 m_audioEncodeCodeRate = 0;
    u32 m_videoUploadFrameRate = 0;
    u32 m_videoUploadCodeRate = 0;
    u32 m_audioUploadFrameRate = 0;
    u32 m_audioUploadCodeRate = 0;
    u32 m_videoLossRate = 0;
    u32 m_audioLossRate = 0;
};

}  // namespace VXMediaTrans
