#include "cdn/proxy/ping_rtts.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kRecentCount = 5;
constexpr u32 kAverageSpanMs = 10000;

}  // namespace

void PingRtts::add(u32 rttMs, u32 now) {
    m_last = rttMs;
    m_window.add(rttMs, now);
    m_recent.push_back(rttMs);
    if (m_recent.size() > kRecentCount) {
        m_recent.pop_front();
    }
}

u32 PingRtts::getAverage(u32 now) const {
    u32 count = 0;
    return m_window.getAverageWithin(now, kAverageSpanMs, count);
}

std::string PingRtts::getRecentText() const {
    std::string text = "[";
    for (const u32 rttMs : m_recent) {
        text += std::to_string(rttMs) + ' ';
    }
    return text + ']';
}

}  // namespace VXMediaTrans
