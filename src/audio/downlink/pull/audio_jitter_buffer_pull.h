#pragma once

#include "audio/downlink/playout/audio_jitter_buffer.h"

namespace VXMediaTrans {

class AudioRecvPlayHandle;

/// The jitter buffer of pull play. Nothing is decoded behind it, so frames get no head start, and
/// its play handle stands in for the holder and the play list. A host that is running dry may ask
/// for a *critical* frame, one that is not due yet. Used under the lock of `AudioPullPlay`.
class AudioJitterBufferPull final : public AudioJitterBuffer {
public:
    struct BufferedTime {
        u32 m_playTimeMs = 0;  ///< Until the newest frame is due; at least the gate.
        u32 m_spanMs = 0;      ///< From the oldest to the newest capture stamp.
    };

    AudioJitterBufferPull(AudioRecvPlayHandle& handle, AudioQualityStatics& statics,
                          const Params& params);

    BufferedTime getBufferedPlayTime(u32 now) const;
    bool releaseCriticalFrame(FrameBufferInfo& out, u32 now);
    u32 getDecodedBufferTime() const override { return 0; }

private:
    bool isFrameDue(const FrameBufferInfo& frame, u32 delta, i32 extra, u32 now,
                    u32& waitMs) const override;
    void checkCutDown(u32 /*now*/, bool /*force*/) override {}
    bool canReleaseEarly(const FrameBufferInfo& frame, u32 waitMs) const override;
    u32 getTimeSinceLastPlay(u32 now) const override;
    void clearOutdatePending(u32 frameId) override;
    void deleteRawFrames(std::span<const u32> frameIds) override;

    bool mayLeaveAsCritical(const FrameBufferInfo& frame, u32 now);
    bool holdsBackSilence(u32 now);
    bool isCriticalFrameReady(const FrameBufferInfo& frame) const;

    AudioRecvPlayHandle& m_playHandle;
};

}  // namespace VXMediaTrans
