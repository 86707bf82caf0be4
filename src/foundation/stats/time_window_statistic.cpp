/*
 * Holds each sample twice: in a queue by arrival, which tells what expires next, and in a
 * histogram sorted by value, which answers rank queries without sorting. The two must change
 * together, so samples leave one at a time only through `dropOldest`. Queries that take `now`
 * expire old samples first; `kthSmallest` is const and ranks whatever is still held.
 */
#include "foundation/stats/time_window_statistic.h"

#include <algorithm>

#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

// Walks the buckets in the direction of the iterators and adds up their counts, so equal samples
// take a rank each: with 7 held twice and 5 once, ranks 1 and 2 from the top are 7 and rank 3 is
// 5.
template <class Iterator>
u32 valueAtRank(Iterator bucket, Iterator end, u32 rank, u32 fallback) {
    for (u32 passed = 0; bucket != end; ++bucket) {
        passed += bucket->second;
        if (passed >= rank) {
            return bucket->first;
        }
    }
    return fallback;
}

}  // namespace

void TimeWindowStatistic::add(u32 value, u32 now) {
    dropExpired(now);
    m_samples.push_back({value, now});
    ++m_histogram[value];
    if (size() > m_capacity) {
        dropOldest();
    }
}

void TimeWindowStatistic::clear() {
    m_samples.clear();
    m_histogram.clear();
}

u32 TimeWindowStatistic::kthLargest(u32 k, u32 now, u32 fallback) {
    dropExpired(now);
    return valueAtRank(m_histogram.rbegin(), m_histogram.rend(), k, fallback);
}

u32 TimeWindowStatistic::kthSmallest(u32 k, u32 fallback) const {
    return valueAtRank(m_histogram.begin(), m_histogram.end(), k, fallback);
}

u32 TimeWindowStatistic::trimmedMax(u32 now, u32 fallback) {
    constexpr u32 kMinSamplesToTrim = 10;
    constexpr u32 kSamplesPerOutlier = 50;
    constexpr u32 kMinReferenceRank = 3;
    constexpr u32 kMinSpread = 200;
    constexpr double kOutlierSpreads = 1.25;

    dropExpired(now);
    if (size() < kMinSamplesToTrim) {
        return kthLargest(1, now, fallback);
    }
    const u32 base = kthSmallest(1, 0);
    const u32 referenceRank = std::max(size() / kSamplesPerOutlier, kMinReferenceRank);
    // Take 100 samples with minimum 20 and largest values 900, 300 and 120. The reference rank is
    // max(2, 3) = 3 and the spread max(100, 200) = 200, so the limit is 250 above the minimum. 900
    // and 300 exceed it and are passed over, and the result is 120.
    const u32 spread = std::max(kthLargest(referenceRank, now, 0) - base, kMinSpread);
    u32 rank = 1;
    while (rank < referenceRank && kthLargest(rank, now, 0) - base > kOutlierSpreads * spread) {
        ++rank;
    }
    return kthLargest(rank, now, fallback);
}

void TimeWindowStatistic::dropExpired(u32 now) {
    // Two threads read the clock, so `now` may lie a little before the newest sample.
    while (!m_samples.empty() && seqNewer(now, m_samples.front().m_time + m_windowMs)) {
        dropOldest();
    }
}

void TimeWindowStatistic::dropOldest() {
    const auto bucket = m_histogram.find(m_samples.front().m_value);
    // An empty bucket must go, or the histogram would keep an entry for every value ever seen.
    if (--bucket->second == 0) {
        m_histogram.erase(bucket);
    }
    m_samples.pop_front();
}

}  // namespace VXMediaTrans
