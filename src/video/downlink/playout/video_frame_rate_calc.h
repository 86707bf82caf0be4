#pragma once

#include <mutex>
#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Whether an announced frame rate is good enough to start estimates from.
constexpr bool isPlausibleFrameRate(u32 frameRate) {
    return frameRate > 3 && frameRate < 50;
}

/// Measures a stream's real frame rate from its frame ids and capture stamps. Fed on the transport
/// thread and read on any; it locks itself.
class VideoFrameRateCalc {
public:
    static constexpr u32 kUnknownStamp = 0xFFFFFFFF;

    explicit VideoFrameRateCalc(u32 configuredFrameRate);

    /// The frame interval stays, as the best guess for a restarted stream.
    void reset();
    void onFrame(u32 frameId, bool isBFrame, u32 capStamp);

    // All 0 while unknown.
    double getFrameRate() const;
    double getBFrameRate() const;
    double getFrameInterval() const;

    /// Extrapolates from the last frame; `kUnknownStamp` without an interval.
    u32 estimateCapStamp(u32 frameId) const;

private:
    void updateInterval(u32 frameId, u32 capStamp);
    void addIntervalSample(u32 frameId, u32 capStamp, double sampleMs);
    void countBFrame(u32 capStamp);

    mutable std::mutex m_lock;
    u32 m_lastFrameId = 0;
    u32 m_lastCapStamp = 0;
    double m_intervalMs;
    std::vector<double> m_rejectedSamples;

    u32 m_bWindowStart = 0;
    u32 m_bFrameCount = 0;
    double m_bFrameRate = 0;
};

}  // namespace VXMediaTrans
