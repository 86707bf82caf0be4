#pragma once

// What the module measures about the pictures that it plays.

#include <map>
#include <vector>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// Once per channel, when the first picture goes to the decoder: where the time went until then.
struct QTransCallWQSdkStaticsReport : Record<1044> {
    static constexpr u32 kFirstVideo = 1;

    /// Keys of m_delaysMs.
    static constexpr u32 kSubscribedToKeyFrame = 606;
    static constexpr u32 kKeyFrameToPending = 614;
    static constexpr u32 kPendingToDecode = 615;

    u32 m_reportType = kFirstVideo;
    u64 m_uid = 0;
    std::map<u32, u32> m_delaysMs;
};

/// A stream that is being opened has reached a stage.
struct VideoStageEvent : Record<1055> {
    static constexpr u32 kOpened = 999;
    static constexpr u32 kConnected = 1000;
    static constexpr u32 kHeaderComplete = 1001;
    static constexpr u32 kResolveBegin = 1002;
    static constexpr u32 kResolveEnd = 1003;
    static constexpr u32 kKeyFrameReceived = 1004;
    static constexpr u32 kKeyFrameBuffered = 1005;
    static constexpr u32 kFrameLeftBuffer = 1006;
    static constexpr u32 kHttpRedirect = 1010;
    static constexpr u32 kHttpOk = 1011;
    static constexpr u32 kKeyFrameAtDecoder = 1012;
    static constexpr u32 kFrameRendered = 1013;

    u32 m_stage = 0;
    u64 m_stamp = 0;  ///< On the clock of ITransModCallback::getTickCount64.
    u64 m_streamId = 0;
};

/// A subscribed stream has shown no picture for a whole 20-second period.
struct NoVideoEvent : Record<1022> {
    static constexpr u32 kNotConfirmed = 1;  ///< The server has not answered the subscription.
    static constexpr u32 kNoData = 2;
    static constexpr u32 kNoFrame = 3;
    static constexpr u32 kTooFewFrames = 4;
    static constexpr u32 kNotDrawn = 5;
    static constexpr u32 kTooFewToDecoder = 6;
    static constexpr u32 kNotSubscribed = 7;
    static constexpr u32 kNoKeyFrame = 8;
    static constexpr u32 kNotAddedToRender = 9;
    static constexpr u32 kPublisherGone = 14;
    static constexpr u32 kInBackground = 60;

    u64 m_streamId = 0;
    u32 m_reason = 0;
};

/// Frames whose way from the sender's capture to the screen is now known. Once a second while
/// delay statistics are enabled and the server sends its stamps.
struct StreamDelayEvent : Record<1062> {
    struct Frame {
        /// Keys of m_stamps. The server's other keys, up to 16, are passed on as they came.
        static constexpr u64 kSignalCapture = 0;
        static constexpr u64 kSignalSend = 1;
        static constexpr u64 kSignalReceive = 3;
        static constexpr u64 kCapture = 5;
        static constexpr u64 kSendToProxy = 6;
        static constexpr u64 kServerReceive = 7;
        static constexpr u64 kReceive = 8;
        static constexpr u64 kRender = 9;
        static constexpr u64 kServerSend = 10;
        static constexpr u64 kDecoded = 13;
        static constexpr u64 kToDecode = 200;

        std::map<u64, u64> m_stamps;  ///< On the server's clock.
        u64 m_frameId = 0;
        u64 m_captureStamp = 0;
    };

    std::vector<Frame> m_frames;
};

/// One moment on both clocks. Precedes each StreamDelayEvent.
struct ServerTimeSyncEvent : Record<1063> {
    u32 m_localTime = 0;
    u32 m_serverTime = 0;
};

}  // namespace VXMediaTrans
