#pragma once

#include <atomic>
#include <memory>

#include <vxmediatrans/decoders.h>

#include "video/downlink/frames/stream_frame_index.h"
#include "video/uplink/sei/video_network_recover.h"

namespace VXMediaTrans {

class AVSync;
class FrameHolder;
class SeiDelayReader;
class StreamManager;
class StreamStatics;
class VideoAppManager;
class VideoDecodeThread;
class VideoStreamHolder;

/// The play-out half of a watched stream: everything between an assembled frame and the picture
/// that the host is told to show. Its `StreamManager` owns it and feeds it.
///
///     processVideoFrame -> VideoStreamHolder -> VideoDecodeThread -> AVSync -> host
///      transport thread     (jitter buffer)       its own thread    media-task thread
///
/// The getters serve every thread. Other operations belong to the transport thread unless they say
/// otherwise.
class VideoPlayout {
public:
    struct Params {
        u64 m_speakerUid = 0;
        u64 m_streamId = 0;
        u32 m_frameRate = 0;  ///< As the publisher announced it, like the bit rate.
        u32 m_bitRate = 0;
        u32 m_maxJitterMinGate = 0;  ///< The least play-out delay, in ms.
        u32 m_resendJitterMs = 0;    ///< The time that resends are at first expected to need.
        u32 m_subscribeType = 0;     ///< The `StreamKind` by which the stream was announced.
    };

    /// Asks the host for the stream's decoder. The decode thread is not started.
    VideoPlayout(StreamManager& owner, VideoAppManager& app, const Params& params);
    ~VideoPlayout();

    /// Takes every assembled frame of the stream, and with it the payload.
    void processVideoFrame(AVFrame& frame, u32 packetCount, u32 now);
    /// The capture range of the backlog that the proxy is about to send.
    void onFastAccessStampInfo(u32 firstFastStamp, u32 lastFastStamp);
    /// Drops all frames and starts over; the decode thread should be stopped first.
    void reset();

    /// Once a second: reports a P2P stream whose frames no longer turn into pictures.
    /// `renderStatus` is the last one that the host gave.
    void renderCheck(u32 renderStatus);
    /// Once a second.
    void expireSeiDelayInfo(u32 now);
    /// Lengthens the delay of video and audio when frames were lost for coming late. Any thread.
    void forceIncreaseJitterByVideoLoss(u32 now);

    /// Whether the user wants to see the stream.
    void setSubscribed(bool subscribed) { m_subscribed = subscribed; }
    bool isSubscribed() const { return m_subscribed; }

    const Params& getParams() const { return m_params; }
    u64 getStreamId() const { return m_params.m_streamId; }
    u64 getSpeakerUid() const { return m_params.m_speakerUid; }
    u32 getAppId() const;
    /// The `StreamKind` under which the stream is registered.
    u32 getStreamType() const;
    bool isP2PStream() const;
    bool isH265() const;

    StreamManager& getStreamManager() const { return m_owner; }
    VideoAppManager& getVideoAppManager() const { return m_app; }
    /// One that never opens when the host offered none.
    IHostVideoDecoder& getDecoderHandle() const {
        return m_decoder ? *m_decoder : *m_missingDecoder;
    }
    StreamFrameIndex& getStreamFrameIndex() { return m_frameIndex; }
    VideoStreamHolder& getVideoStreamHolder() const { return *m_holder; }
    VideoDecodeThread& getVideoDecodeThread() const { return *m_decodeThread; }
    StreamStatics& getStatics() const { return *m_statics; }
    AVSync& getAVSync() const { return *m_avSync; }
    /// The holder of the audio tied to this stream, or null. The pointer keeps that audio alive.
    std::shared_ptr<FrameHolder> getTiedAudioHolder() const;

private:
    struct ReturnToHost {
        void operator()(IHostVideoDecoder* decoder) const;
    };

    void restartAfterNetworkRecover(const AVFrame& frame);
    void updateFrameRate(const AVFrame& frame);
    bool passToDecoder(AVFrame& frame);
    bool passToJitterBuffer(AVFrame& frame, u32 now);
    void startRenderCheck(u32 now);
    void increaseJitterByShortfall(u32 lossCount, u32 senceQuality, u32 now);

    StreamManager& m_owner;
    VideoAppManager& m_app;
    const Params m_params;
    std::atomic<bool> m_subscribed = false;
    std::atomic<u32> m_lastForcedIncreaseStamp = 0;
    u32 m_reportedFrameRate = 0;
    bool m_renderCheckStarted = false;

    // In this order, so that the thread ends first and the decoder goes back last.
    const std::unique_ptr<IHostVideoDecoder, ReturnToHost> m_decoder;
    const std::unique_ptr<IHostVideoDecoder> m_missingDecoder;
    StreamFrameIndex m_frameIndex;
    const std::unique_ptr<StreamStatics> m_statics;
    const std::unique_ptr<SeiDelayReader> m_seiReader;
    VideoNetworkRecover m_networkRecover;
    const std::unique_ptr<VideoStreamHolder> m_holder;
    const std::unique_ptr<AVSync> m_avSync;
    const std::unique_ptr<VideoDecodeThread> m_decodeThread;
};

}  // namespace VXMediaTrans
