#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <span>

#include "audio/downlink/playout/audio_quality_statics.h"
#include "audio/downlink/playout/audio_stream_holder.h"
#include "foundation/thread/x_thread.h"

namespace VXMediaTrans {

class IHostAudioDecoder;

/// Push play of one received audio stream: buffers its frames, and on a thread of its own has the
/// host decode those that are due and passes the PCM to `AudioDecodedFrameMgr`.
///
/// While it is tied to a video stream, that stream's `AVSync` steers its jitter buffer.
///
/// The transport thread adds frames and switches modes; the getters serve any thread. The state
/// lock guards `DecodeState` and nothing is called under it.
class AudioFrameHandler final : public XThread {
public:
    /// The thread is not started.
    AudioFrameHandler(u64 uid, u32 minBufferMs, u32 resendJitterMs, bool hasVideo, u64 streamId);
    ~AudioFrameHandler() override;

    /// Takes over the payloads.
    void addFrames(std::span<AVFrame> frames);
    void startDecodeThread();
    void stopDecodeThread();
    /// One cycle of the decode thread.
    void step(u32 now) override;

    void reset();
    /// Also makes the tied video align itself anew.
    void resetWithPartner();
    void clearAvSynced();

    void switchToHasVideoMode(u32 appId, u64 videoStreamId, u32 bufferMs, bool fastPlayHqMode);
    void switchToNoVideoMode();
    void onSwitchLowLatency(bool toLowLatency, u32 minBufferMs);
    void checkSetFastAccessStampInfo(bool valid, u32 firstFastStamp, u32 lastFastStamp);
    void setEnableFastPlayHightQualityMode(bool on);

    /// For `AudioFrameManager`. Removing gives true for the last reference.
    void addReference();
    bool removeReference();

    /// Keeps a value of the host's, which the module does not read.
    void setHostState(bool count, i32 value);
    /// Whether no frame has come in the last `marginMs`.
    bool hasRunLongerThan(u32 now, u32 marginMs) const;
    void onTimer(u32 tick);

    AudioStreamHolder& getStreamHolder() { return m_holder; }
    AudioQualityStatics& getQualityStatics() { return m_qualityStatics; }
    u64 getSpeakerUid() const { return m_uid; }
    u64 getAudioStreamId() const { return m_streamId; }
    /// 0 while it is not tied.
    u64 getVideoStreamId() const { return m_videoStreamId; }
    bool hasVideo() const { return m_hasVideo; }
    /// The largest sample magnitude seen.
    u32 getPeakLevel() const { return m_peakLevel; }

private:
    struct DecodeState {
        u32 m_firstNormalFrameId = 0;
        u32 m_lastDiscardedId = 0;
        bool m_inDiscardRun = false;
    };

    static constexpr i32 kNoHostValue = -1000;

    void checkPartnerJitterInfo();
    void decodeFrames(u32 now);
    bool decodeBatch(const AudioFrameArray& coded);
    void getRawFrmes(AudioFrameArray& frames, u32 maxCount, u32 now);
    void checkFirstNormalFrame(const AVFrame& frame);
    void handleDecodedFrames(AudioFrameArray& decoded, u32 now);
    void updatePeakLevel(const AVFrame& frame);
    void countFrame(const AVFrame& frame, const std::set<u32>& discarded);
    bool isSecondDiscardInRow(u32 frameId);

    const u64 m_uid;
    const u64 m_streamId;
    AudioQualityStatics m_qualityStatics;
    AudioStreamHolder m_holder;
    IHostAudioDecoder* m_decoder = nullptr;  ///< Null when the host has none.

    std::mutex m_stateLock;
    DecodeState m_state;

    std::atomic<u32> m_videoAppId = 0;
    std::atomic<u64> m_videoStreamId = 0;
    std::atomic<bool> m_hasVideo;
    std::atomic<u32> m_references = 0;
    std::atomic<u32> m_peakLevel = 0;
    std::atomic<i32> m_hostValue = kNoHostValue;
    std::atomic<u32> m_hostCount = 0;
};

}  // namespace VXMediaTrans
