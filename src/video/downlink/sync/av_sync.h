#pragma once

#include <atomic>

#include "foundation/counters.h"
#include "video/downlink/jitter/jitter_buffer_info.h"

namespace VXMediaTrans {

class FrameHolder;
class JitterBuffer;
class VideoJitterBuffer;
class VideoPlayout;

/// Keeps a stream's video in step with the audio tied to it, and hands the host each picture when
/// it is due.
///
/// Both media carry stamps of one clock, so they are in step when their decode deltas are equal.
/// These are aligned at once when both buffers run, and nudged every six seconds from then on. The
/// video's external jitter makes up for what decoding and playing take longer on the audio side.
///
/// `sync` runs on the media-task thread; the other operations may be called on any.
class AVSync {
public:
    explicit AVSync(VideoPlayout& playout);

    void sync(u32 now);
    /// The same with the audio named by the caller; null for none.
    void sync(FrameHolder* audio, u32 now);
    void reset();
    /// Tells each of the two buffers the other's state.
    void updatePartnerJitterBufferInfo(u32 now);
    /// Play time less capture stamp of the stream's audio; 0 when none is playing.
    u32 getAudioRenderDelta(u32 now) const;

private:
    /// The states of the two buffers, in which the deltas wanted for them are worked out.
    struct Pair {
        JitterBufferInfo m_audio;
        JitterBufferInfo m_video;
    };

    Pair getPair(const JitterBuffer& audio, u32 now) const;
    void exchangeInfo(JitterBuffer& audio, const Pair& pair);
    bool isAligned(const JitterBuffer& audio) const;
    void renderDueFrame(const FrameHolder* audio, u32 now);
    u32 getAvRenderOffset(const FrameHolder* audio, u32 now) const;
    void checkCut(JitterBuffer& audio, u32 now);

    void updateExternalJitter(const JitterBuffer& audio, u32 now);
    void updateHardDecodeJitter(const JitterBuffer& audio, u32 now);
    void updateOtherDecodeJitter(const JitterBuffer& audio);
    u32 getDecodedAudioTime() const;

    void syncDecodeDeltas(JitterBuffer& audio, u32 now);
    bool isSyncDue(const JitterBuffer& audio, u32 now);
    bool trySyncMultiAudios(Pair& wanted);
    bool firstSync(JitterBuffer& audio, Pair& wanted, u32 now);
    void firstSyncOnHightQualityMode(Pair& wanted) const;
    void firstSyncAudioBigger(JitterBuffer& audio, Pair& wanted, u32 now) const;
    void firstSyncVideoBigger(Pair& wanted);
    void decreaseBoth(const JitterBuffer& audio, Pair& wanted, u32 now) const;
    void innerSyncAVJitter(Pair& wanted) const;
    void applyResult(JitterBuffer& audio, const Pair& before, const Pair& wanted, bool force);

    VideoPlayout& m_playout;
    VideoJitterBuffer& m_video;
    const u32 m_appId;
    const u64 m_uid;

    std::atomic<u32> m_lastExternalJitterStamp = 0;
    std::atomic<u32> m_lastSyncStamp = 0;
    std::atomic<u32> m_bothReadySince = 0;
    std::atomic<u32> m_overfullSince = 0;
    u32 m_lastCutCheckStamp = 0;
    EveryNth m_externalJitterLog{100};
};

}  // namespace VXMediaTrans
