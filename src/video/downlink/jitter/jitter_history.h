#pragma once

#include <deque>
#include <optional>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Collects the transits seen between two estimates of the target delay.
/// Used under its jitter buffer's lock.
class JitterHistory {
public:
    struct Estimate {
        i32 m_lowestTransit = 0;
        u32 m_spreadMs = 0;
    };

    JitterHistory(const char* logTag, u64 uid, u32 maxSamples, i32 spreadLimitMs);

    void addSample(i32 transit);
    u32 size() const { return static_cast<u32>(m_samples.size()); }
    /// The range of the samples without their outliers, or nothing without samples.
    /// Empties the history.
    std::optional<Estimate> estimate();
    void reset();

private:
    void trimSortedOutliers();

    const char* const m_logTag;
    const u64 m_uid;
    const u32 m_maxSamples;
    const i32 m_spreadLimitMs;
    u32 m_addedCount = 0;
    std::deque<i32> m_samples;
};

}  // namespace VXMediaTrans
