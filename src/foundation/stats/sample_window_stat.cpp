/*
 * Keeps a running sum beside the samples, so the plain average needs no walk, while the extremes
 * and the deviation scan the window.
 */
#include "foundation/stats/sample_window_stat.h"

#include <algorithm>
#include <cmath>
#include <ranges>

#include "foundation/sequence.h"

namespace VXMediaTrans {

void SampleWindowStat::add(u32 value, u32 stamp) {
    m_sum += value;
    m_samples.push_back({value, stamp});
    // The new sample goes in before this check, so with a limit of 0 it is taken out again at once
    // and the sum stays right.
    if (m_samples.size() > m_maxCount) {
        m_sum -= m_samples.front().m_value;
        m_samples.pop_front();
    }
}

void SampleWindowStat::clear() {
    m_samples.clear();
    m_sum = 0;
}

u32 SampleWindowStat::getAverage(u32 whenEmpty) const {
    return empty() ? whenEmpty : static_cast<u32>(m_sum / size());
}

u32 SampleWindowStat::getMax(u32 whenEmpty) const {
    return empty() ? whenEmpty : std::ranges::max(m_samples, {}, &Sample::m_value).m_value;
}

u32 SampleWindowStat::getMin(u32 whenEmpty) const {
    return empty() ? whenEmpty : std::ranges::min(m_samples, {}, &Sample::m_value).m_value;
}

u32 SampleWindowStat::sumFirst(u32 count) const {
    u32 sum = 0;
    for (u32 index = 0; index < std::min(count, size()); ++index) {
        sum += m_samples[index].m_value;
    }
    return sum;
}

double SampleWindowStat::getDeviation() const {
    if (empty()) {
        return 0;
    }
    // The mean is truncated but held as a double, so samples below it give negative differences
    // instead of wrapping. Samples 1 and 2 have mean 1 and deviation 0.71.
    const double mean = getAverage();
    double squares = 0;
    for (const Sample& sample : m_samples) {
        squares += (sample.m_value - mean) * (sample.m_value - mean);
    }
    return std::sqrt(squares / size());
}

u32 SampleWindowStat::getAverageWithin(u32 now, u32 spanMs, u32& count) const {
    count = 0;
    u64 sum = 0;
    for (const Sample& sample : std::views::reverse(m_samples)) {
        // Ends at the first sample that is too old: with `now` 1000, a span of 500 and stamps 400,
        // 800 and 1200, two count. A stamp later than `now` counts as recent; without the order
        // test its difference would wrap and stop the walk.
        if (seqNotOlder(now, sample.m_stamp) && now - sample.m_stamp > spanMs) {
            break;
        }
        sum += sample.m_value;
        ++count;
    }
    return count == 0 ? 0 : static_cast<u32>(sum / count);
}

}  // namespace VXMediaTrans
