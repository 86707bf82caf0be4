#pragma once

#include <array>
#include <atomic>
#include <optional>

#include "foundation/counters.h"

namespace VXMediaTrans {

class StreamManager;
class StringBuilder;

/// The lowest and the highest sequence of a stream. It tells a gap, which is worth asking for, from
/// a jump of the numbering, which is not.
///
/// Written on the transport thread. The const operations that read only atomics serve any thread.
class VideoRecvSeqRange {
public:
    explicit VideoRecvSeqRange(StreamManager& stream) : m_stream(stream) {}

    /// Takes an arrival. False when the packet is no reason to look for a gap below it.
    /// `maxPushed` is the sequence up to which frames are decoded or given up; 0 for none.
    bool update(u32 seq, u32 maxPushed, u32 now);
    /// Makes the packets from `seq` on count as needed although none so early has come.
    void extendDownTo(u32 seq);
    /// The gap limit stays.
    void reset();

    // Any thread
    u32 getMaxSeq() const { return m_maxSeq; }
    bool isNeeded(u32 seq, u32 maxPushed) const;
    /// Whether the server's receive reports no longer reach back to the sequence.
    bool isBeyondStatusHorizon(u32 seq) const;

    /// Nothing until a live packet has come.
    std::optional<u32> getFirstSeq() const;
    /// How many packets each bit of the server's receive reports steps back.
    void setStride(u32 stride) { m_stride = stride; }
    void setMaxGapLimit(u32 limit);
    void setJumpTime(u32 now) { m_jumpTime = now; }
    bool jumpedRecently(u32 now) const;
    /// Appends the sizes of the gaps, and restarts their counts.
    void appendGapDistribution(StringBuilder& text);

    static constexpr u32 kDefaultGapLimit = 400;
    /// The number of bits in a receive report.
    static constexpr u32 kStatusBits = 32;

private:
    static constexpr std::array<u32, 15> kGapBounds = {1,  2,  3,  5,  7,  10,  13,        18,
                                                       23, 30, 40, 60, 90, 150, 0xFFFFFFFF};
    static constexpr u32 kTooSmallLogPeriod = 100;

    bool onBelowMinimum(u32 seq);
    bool onNewMaximum(u32 seq, u32 now);

    StreamManager& m_stream;
    std::atomic<bool> m_started = false;
    std::atomic<u32> m_minSeq = 0;
    std::atomic<u32> m_maxSeq = 0;
    std::atomic<u32> m_stride = 0;
    u32 m_firstSeq = 0;
    u32 m_jumpSeq = 0;  ///< Packets before it belong to an earlier numbering. 0 for none.
    u32 m_jumpTime = 0;
    u32 m_maxGapLimit = kDefaultGapLimit;
    EveryNth m_tooSmallLog{kTooSmallLogPeriod};
    std::array<u32, kGapBounds.size()> m_gapCounts{};
};

}  // namespace VXMediaTrans
