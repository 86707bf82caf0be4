#pragma once

#include <deque>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Whether an RTT sample is far above the reference, which is unknown when 0.
constexpr bool isRttSpike(u32 referenceMs, u32 rttMs) {
    constexpr u32 kMinReferenceForFactorMs = 50;
    constexpr u64 kSpikeFactor = 5;
    constexpr u64 kSpikeMarginMs = 500;
    const bool manyTimesAbove =
        referenceMs > kMinReferenceForFactorMs && rttMs > referenceMs * kSpikeFactor;
    return referenceMs != 0 && (manyTimesAbove || rttMs > referenceMs + kSpikeMarginMs);
}

/// Holds RTT spikes back until more than ten within five seconds show that the path has changed.
/// It has no lock.
class RttSampleWindow {
public:
    struct Sample {
        u32 m_rtt;
        u32 m_stamp;
    };

    /// A sample that comes too long after the first empties the window and is dropped too.
    void addSample(u32 rttMs, u32 stamp);
    void clear();

    bool isReady() const { return size() >= kSamplesForChange; }
    u32 size() const { return static_cast<u32>(m_samples.size()); }

    /// Oldest first.
    const std::deque<Sample>& getSamples() const { return m_samples; }

private:
    static constexpr u32 kSamplesForChange = 11;
    static constexpr u32 kMaxSamples = 100;
    static constexpr u32 kMaxSpanMs = 5000;

    u32 m_firstStamp = 0;  ///< 0 when empty.
    std::deque<Sample> m_samples;
};

}  // namespace VXMediaTrans
