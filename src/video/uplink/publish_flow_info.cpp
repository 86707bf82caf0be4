/*
 * Collects the bits sent in the current second, split into normal, FEC and resent, and keeps the
 * finished seconds in a bounded history. tick() must come once a second, since the rates take each
 * sample for one second. Queries read only finished seconds; acknowledgement delays are kept apart
 * and do not depend on tick().
 */
#include "video/uplink/publish_flow_info.h"

#include <algorithm>
#include <ranges>
#include <utility>

#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

// Also the longest span that getResendAndFecRatio() can answer for: asked for more than 20
// seconds, it returns 0.
constexpr std::size_t kKeptSeconds = 20;
constexpr std::size_t kKeptAckDelays = 1200;
constexpr std::size_t kInfoSeconds = 5;

}  // namespace

void PublishFlowInfo::addAckDelay(u32 delayMs) {
    m_ackDelays.push_front(delayMs);
    if (m_ackDelays.size() > kKeptAckDelays) {
        m_ackDelays.pop_back();
    }
}

void PublishFlowInfo::tick() {
    // Moves the sample into the history and zeroes the current one in a single step.
    m_flowHistory.push_front(std::exchange(m_currentFlow, {}));
    if (m_flowHistory.size() > kKeptSeconds) {
        m_flowHistory.pop_back();
    }
}

PublishFlowInfo::FlowSample PublishFlowInfo::sumOf(std::size_t seconds) const {
    FlowSample sum;
    if (m_flowHistory.size() >= seconds) {
        for (const FlowSample& sample : std::views::take(m_flowHistory, seconds)) {
            sum.m_normal += sample.m_normal;
            sum.m_fec += sample.m_fec;
            sum.m_resend += sample.m_resend;
        }
    }
    return sum;
}

u32 PublishFlowInfo::getTotalFlow(u32 seconds) const {
    // Divides by the seconds at hand, not those asked for: with 3 known out of 5, the sum is
    // divided by 3.
    const std::size_t known = std::min<std::size_t>(seconds, m_flowHistory.size());
    return known == 0 ? 0 : static_cast<u32>(sumOf(known).total() / known);
}

double PublishFlowInfo::getResendAndFecRatio(u32 seconds) const {
    const FlowSample sum = sumOf(seconds);
    // Covers both a history that is too short and seconds in which nothing was sent.
    return sum.total() == 0
               ? 0
               : static_cast<double>(sum.m_resend + sum.m_fec) / static_cast<double>(sum.total());
}

// A delay equal to the threshold is not late. If fewer delays than asked for are kept, those are
// counted.
u32 PublishFlowInfo::countLateAcks(u32 newest, u32 thresholdMs) const {
    return static_cast<u32>(std::ranges::count_if(
        std::views::take(m_ackDelays, newest), [=](u32 delayMs) { return delayMs > thresholdMs; }));
}

void PublishFlowInfo::showInfo(u32 bandwidth, u32 bweMode, u32 fecMode) const {
    const FlowSample sum = sumOf(kInfoSeconds);
    // Bits over 5 seconds to kbit/s: 6000000 / 5000 = 1200.
    const auto kbps = [](u64 bits) { return static_cast<u32>(bits / (kInfoSeconds * 1000)); };
    const u32 total = kbps(sum.total());
    // Works from the rounded kbit/s figures, so a total below 5000 bits counts as 0 and must not
    // become a divisor.
    const auto percent = [&](u64 bits) { return total == 0 ? 0 : kbps(bits) * 100.0 / total; };
    logMessage(
        kLogInfo,
        "%s show info bandWidth %u kbps, totalFlow %u kbps, normalFlow %u kbps, fecFlow %u kbps, "
        "resendFlow %u kbps, fecRation %.2f%% resendRatio %.2f%%, bweMode %u, fecMode %u",
        LogTag::kVideoBitRate, bandwidth / 1000, total, kbps(sum.m_normal), kbps(sum.m_fec),
        kbps(sum.m_resend), percent(sum.m_fec), percent(sum.m_resend), bweMode, fecMode);
}

}  // namespace VXMediaTrans
