/*
 * Collects spikes stamped within a fixed span of the first.
 */
#include "foundation/stats/rtt_sample_window.h"

#include <algorithm>

namespace VXMediaTrans {

void RttSampleWindow::addSample(u32 rttMs, u32 stamp) {
    // 0 would read as an empty window in `m_firstStamp`.
    stamp = std::max<u32>(stamp, 1);
    if (m_firstStamp == 0) {
        m_firstStamp = stamp;
    }
    // The difference is unsigned, so a stamp before the first also empties the window.
    if (stamp - m_firstStamp > kMaxSpanMs) {
        clear();
        return;
    }
    m_samples.push_back({rttMs, stamp});
    if (size() > kMaxSamples) {
        m_samples.pop_front();
    }
}

void RttSampleWindow::clear() {
    m_samples.clear();
    m_firstStamp = 0;
}

}  // namespace VXMediaTrans
