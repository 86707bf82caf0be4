#pragma once

#include <deque>
#include <map>

#include <vxmediatrans/types.h>

#include "foundation/counters.h"

namespace VXMediaTrans {

/// Ranks the transits (receive stamp less capture stamp) of the most recent frames. A transit
/// holds the constant offset between two clocks, so only differences between transits mean
/// anything. Used under its jitter buffer's lock.
class MaxPlayJitterWindow {
public:
    MaxPlayJitterWindow(const char* logTag, u32 appId, u64 uid, u32 windowSize);

    /// Offers one frame; `jitter` is its transit difference. False when it is refused as an
    /// outlier. A long run of outliers empties the window, so a lasting change is accepted.
    bool update(u32 frameId, u32 captureStamp, u32 recvStamp, u32 jitter);

    /// 0 when the window is empty.
    u32 getLargest() const;
    /// Both ranks count from 1 and give the largest transit when there are fewer samples.
    u32 nthLargest(u32 n) const;
    u32 nthSmallest(u32 n) const;

    /// Whether a whole window of samples has come in since `clearSampleCount`.
    bool isWindowFilled() const { return m_sampleCount >= m_windowSize; }
    void clearSampleCount() { m_sampleCount = 0; }
    void reset();

private:
    static constexpr u32 kLogEveryNthMaximum = 10;

    void refuseJump(u32 frameId, u32 transit);
    void logNewMaximum(u32 frameId, u32 transit);
    void add(i64 transit);

    const char* const m_logTag;
    const u32 m_appId;
    const u64 m_uid;
    const u32 m_windowSize;

    std::map<i64, u32> m_countByTransit;
    std::deque<i64> m_samples;  ///< In arrival order.
    u32 m_sampleCount = 0;
    u32 m_invalidCount = 0;
    u32 m_ignoreLogFrameId = 0;
    u32 m_updateLogFrameId = 0;
    EveryNth m_newMaximumLogs{kLogEveryNthMaximum};
};

}  // namespace VXMediaTrans
