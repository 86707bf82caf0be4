#pragma once

#include <atomic>
#include <mutex>

#include "foundation/counters.h"
#include "foundation/stats/value_accumulator.h"

namespace VXMediaTrans {

/// Counts what becomes of one audio stream's frames between arrival and play. The transport, decode
/// and host threads write; the receiver's statistics take. The lock guards what is not atomic.
class AudioQualityStatics {
public:
    struct FrameCounts {
        u32 m_rawSpeech = 0;
        u32 m_rawSilence = 0;
        u32 m_pending = 0;
        u32 m_ready = 0;
    };

    struct DecodeCounts {
        u32 m_decoded = 0;
        u32 m_countDiff = 0;  ///< Frames out of the decoder less frames into it; it wraps.
        u32 m_notPlaying = 0;
        u32 m_decoderNotReady = 0;
        u32 m_playing = 0;
    };

    struct JitterRange {
        u32 m_smallest = 0;
        u32 m_largest = 0;
    };

    struct DecodeTime {
        u32 m_averageMs = 0;
        u32 m_slowDecodes = 0;
    };

    AudioQualityStatics();

    void onRawFrame(bool isSpeech, u32 now);
    void countPendingFrame() { m_pending.add(); }
    void countReadyFrame() { m_ready.add(); }
    void countDecodedFrame() { m_decoded.add(); }
    void countPlayingFrame() { m_playing.add(); }
    void countLateFrame() { m_late.add(); }
    void countFarAheadFrame() { m_farAhead.add(); }
    void countPullPlayedFrame() { m_pullPlayed.add(); }
    void addDiscardedFrames(u32 count) { m_discarded.add(count); }
    void addDecodeCountDiff(u32 diff) { m_countDiff.add(diff); }
    void addNotPlayingFrames(u32 count) { m_notPlaying.add(count); }
    void addDecoderNotReadyFrames(u32 count) { m_decoderNotReady.add(count); }
    void addDecodeTime(u32 ms);
    void addJitterSample(u32 jitterMs);
    void updateMaxRawFrames(u32 count);
    /// `origin` is that of `AVFrame`.
    void countFrameQuality(u8 origin);
    void addNetLoss(u32 frames);
    void resetPullCounters();

    // Each of these restarts what it returns.
    FrameCounts takeFrameCounts();
    DecodeCounts takeDecodeCounts();
    u32 takeDiscardedFrames() { return m_discarded.take(); }
    u32 takeLateFrames() { return m_late.take(); }
    u32 takeFarAheadFrames() { return m_farAhead.take(); }
    JitterRange takeJitterRange();
    DecodeTime takeDecodeTime();
    u32 takeMaxRawFrames();

    /// The time of creation until a frame comes.
    u32 getLastRawFrameTime() const { return m_lastRawFrameTime; }

private:
    struct Quality {
        u32 m_total = 0;
        u32 m_normal = 0;
        u32 m_fec = 0;
        u32 m_resent = 0;
        u32 m_netLossEvents = 0;
        u32 m_netLostFrames = 0;
    };

    static void logQuality(const Quality& quality);

    TakeCounter<> m_rawSpeech;
    TakeCounter<> m_rawSilence;
    TakeCounter<> m_pending;
    TakeCounter<> m_ready;
    TakeCounter<> m_decoded;
    TakeCounter<> m_countDiff;
    TakeCounter<> m_notPlaying;
    TakeCounter<> m_decoderNotReady;
    TakeCounter<> m_playing;
    TakeCounter<> m_discarded;
    TakeCounter<> m_late;
    TakeCounter<> m_farAhead;
    TakeCounter<> m_pullPlayed;
    std::atomic<u32> m_lastRawFrameTime;

    std::mutex m_lock;
    ValueAccumulator m_decodeTime;
    u32 m_slowDecodes = 0;
    u32 m_maxRawFrames = 0;
    JitterRange m_jitter;
    Quality m_quality;
};

}  // namespace VXMediaTrans
