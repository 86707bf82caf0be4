/*
 * Collects transit samples and, on request, reduces them to their lowest value and their spread.
 * addSample keeps at most m_maxSamples of the newest; estimate sorts them in place, which
 * trimSortedOutliers and the reading of both ends rely on, and then resets. An estimate therefore
 * covers only samples added since the one before.
 */
#include "video/downlink/jitter/jitter_history.h"

#include <algorithm>

#include "foundation/keep_last.h"
#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kUntrimmedSamples = 10;
constexpr std::size_t kSamplesPerOutlier = 50;

}  // namespace

JitterHistory::JitterHistory(const char* logTag, u64 uid, u32 maxSamples, i32 spreadLimitMs)
    : m_logTag(logTag), m_uid(uid), m_maxSamples(maxSamples), m_spreadLimitMs(spreadLimitMs) {}

void JitterHistory::addSample(i32 transit) {
    ++m_addedCount;
    pushKeepingLast(m_samples, transit, m_maxSamples);
}

std::optional<JitterHistory::Estimate> JitterHistory::estimate() {
    if (m_samples.empty()) {
        return std::nullopt;
    }
    std::ranges::sort(m_samples);
    trimSortedOutliers();

    const Estimate result{m_samples.front(),
                          static_cast<u32>(i64{m_samples.back()} - m_samples.front())};
    logMessage(kLogInfo, "%s %llu jitter history.(cnt:%u lowestrc:%d targetjitter:%u)", m_logTag,
               m_uid, m_addedCount, result.m_lowestTransit, result.m_spreadMs);
    reset();
    return result;
}

void JitterHistory::reset() {
    m_addedCount = 0;
    m_samples.clear();
}

// Drops both ends while the spread is absurd, then the 2 % that lie farthest from the median.
void JitterHistory::trimSortedOutliers() {
    const std::size_t count = m_samples.size();
    if (count <= kUntrimmedSamples) {
        return;
    }
    // Taken once, before trimming, so later removals do not shift it; i64 keeps the sum of two
    // large samples from overflowing.
    const i64 median = (i64{m_samples[count / 2]} + m_samples[count / 2 + 1]) >> 1;
    // Rounded up, so 50 samples lose 1 and 51 lose 2.
    std::size_t outliersLeft = (count + kSamplesPerOutlier - 1) / kSamplesPerOutlier;

    while (outliersLeft > 0 && m_samples.size() > kUntrimmedSamples) {
        const i64 lowest = m_samples.front();
        const i64 highest = m_samples.back();
        // Dropping a pair here does not use up the outlier count; the loop's size test ends it
        // once 10 or fewer samples remain.
        if (highest - lowest > m_spreadLimitMs) {
            m_samples.pop_front();
            m_samples.pop_back();
            continue;
        }
        if (median - lowest > highest - median) {
            m_samples.pop_front();
        } else {
            m_samples.pop_back();
        }
        --outliersLeft;
    }
}

}  // namespace VXMediaTrans
