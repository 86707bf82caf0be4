#include "cdn/proxy/ping_rtts.h"

#include "foundation/keep_last.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kRecentCount = 5;
constexpr u32 kAverageSpanMs = 10000;

}  // namespace

void PingRtts::add(u32 rttMs, u32 now) {
    m_last = rttMs;
    m_window.add(rttMs, now);
    pushKeepingLast(m_recent, rttMs, kRecentCount);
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
