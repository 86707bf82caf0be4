#pragma once

#include <map>

#include "video/downlink/frames/frame_holder.h"
#include "video/downlink/jitter/jitter_buffer.h"

namespace VXMediaTrans {

class AudioQualityStatics;

/// Holds the coded frames of one audio stream in push play, and counts their way in the stream's
/// statistics. Threads and lock are those of `FrameHolder`.
class AudioStreamHolder final : public FrameHolder {
public:
    /// A frame id that leaps further than this ahead of the play belongs to no frame of the stream.
    static constexpr u32 kMaxIdJump = 30000;

    AudioStreamHolder(AudioQualityStatics& statics, const JitterBuffer::Params& params,
                      bool hasVideo);
    ~AudioStreamHolder() override;

    void reset() override;
    Fetch getFrameToDecode(AVFrame& out, u32 now) override;
    void onFrameDecoded(AVFrame& frame, u32 now) override;
    void onFramePlaying(AVFrame& frame, u32 now) override;

    void switchToHasVideoMode(u32 minBufferMs, bool fastPlayHqMode);
    void switchToNoVideoMode();
    /// Whether no frame has come in the last `marginMs`.
    bool isOlderThan(u32 now, u32 marginMs) const;

private:
    void onFrameArrive(AVFrame& frame) override;
    bool isFrameBlocked(u32 frameId) const override;
    void onBlockedFrame() override;
    void onOutdatedFrame() override;
    u32 getRawLimit() const override;
    void onRawFramePushed(const AVFrame& frame, u32 now) override;
    void onRawFrameDropped(AVFrame& frame) override;
    bool isBehindRelease(u32 frameId, u8 ssrc) const override;
    void onPendingFramePushed(const AVFrame& frame, u32 now) override;
    void onPendingChanged() override;
    void onFrameReady(const AVFrame& frame, Outcome outcome, u32 now) override;

    void smoothCaptureStamp(AVFrame& frame);
    void rememberSentStamp(const AVFrame& frame, u32 sentStamp);
    /// Gives the frame back the stamp it was sent with, which the smoothing replaced.
    void restoreSentStamp(AVFrame& frame);

    AudioQualityStatics& m_statics;
    struct MovedStamp {
        u32 m_pacedStamp = 0;
        u32 m_sentStamp = 0;
    };
    /// The frames whose stamp the smoothing moved, by frame id; under the holder's lock.
    std::map<u32, MovedStamp> m_sentStamps;
};

}  // namespace VXMediaTrans
