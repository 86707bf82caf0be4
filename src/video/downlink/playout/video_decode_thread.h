#pragma once

#include <atomic>

#include <vxmediatrans/av_frame.h>

#include "foundation/thread/x_thread.h"

namespace VXMediaTrans {

class IHostVideoDecoder;
class VideoPlayout;
class VideoStreamHolder;

/// The thread that feeds one watched stream's frames to the host's decoder as they fall due. It
/// sleeps for what decoding leaves of a frame interval. The atomics are what other threads touch.
class VideoDecodeThread final : public XThread {
public:
    explicit VideoDecodeThread(VideoPlayout& playout);
    ~VideoDecodeThread() override;

    /// Only the first frame's codec counts, until the thread has been stopped.
    void setCodecType(i32 codecType);
    i32 getCodecType() const { return m_codecType; }
    /// While set, the next key frame resets the decoder.
    void setCodecChangeStatus(bool pending);
    /// The host has shown a picture by itself. Called on the media-task thread.
    void onVideoRenderEvent(u32 decodeIndex, u32 now);

    /// One cycle; for a stopped thread, any one thread may run it instead.
    void step(u32 now) override;

private:
    enum class CodecStatus : u32 { kUnknown, kKnown, kOpened };

    void onThreadCreated() override;
    void onThreadExit() override;

    void setCodecStatus(CodecStatus status);
    void openDecoderOnCodec();
    void reportDecoderInfo(u32 now);
    void checkHolderStall(u32 now);
    void decodeLoop(u32 now);
    bool decodeOne(u32 now);
    void checkFirstNormalIFrame(const AVFrame& frame);
    void reportDecodeStart(const AVFrame& frame);
    void handleDecode(AVFrame& frame);
    void passOn(AVFrameArray& pictures);
    void countAsPlayed(AVFrame& picture, u32 now);
    void adjustInterval(bool decoded, u32 now);

    VideoPlayout& m_playout;
    VideoStreamHolder& m_holder;
    IHostVideoDecoder& m_decoder;

    std::atomic<i32> m_codecType = 0;
    std::atomic<CodecStatus> m_codecStatus = CodecStatus::kUnknown;
    std::atomic<bool> m_codecChangePending = false;

    bool m_awaitingFirstFrame = true;
    u32 m_lastDecodeStamp = 0;
    u32 m_lastStallCheckStamp = 0;
    u32 m_lastDecoderInfoStamp = 0;
    u32 m_pictureWidth = 0;
    u32 m_pictureHeight = 0;
};

}  // namespace VXMediaTrans
