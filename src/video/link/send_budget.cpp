/*
 * Sets a link's byte rate from its round trip and a divisor, which onSecond() adjusts by the share
 * of acknowledged UDP packets.
 */
#include "video/link/send_budget.h"

#include <algorithm>

namespace VXMediaTrans {
namespace {

constexpr u32 kHopelessSrttMs = 4000;
/// Each such step of round trip divides the rate once more.
constexpr u32 kSrttStepMs = 300;
constexpr u32 kMaxDivisor = 256;
constexpr double kGoodAckShare = 0.65;

}  // namespace

void SendBudget::setWeighted(u32 bytesPerSecond, u32 srttMs) {
    if (srttMs >= kHopelessSrttMs) {
        set(kMinBytesPerSecond);
        return;
    }
    // For 1000000 bytes, 650 ms and a divisor of 2: 650 / 300 + 1 = 3, then 333333 / 2 = 166666.
    const u32 weighted = bytesPerSecond / (srttMs / kSrttStepMs + 1) / m_divisor;
    set(std::max(weighted, kMinBytesPerSecond));
}

double SendBudget::freeShare() const {
    const u32 budget = get();
    return budget == 0 ? 0.0 : 1.0 - static_cast<double>(m_bytes.peek()) / budget;
}

void SendBudget::onSecond() {
    m_bytes.reset();
    const u32 sent = m_udpSent.take();
    const u32 acked = m_udpAcked.take();
    if (acked == 0 || acked >= sent) {
        return;
    }
    const bool isGood = static_cast<double>(acked) / sent > kGoodAckShare;
    const u32 divisor = isGood ? m_divisor / 2 : m_divisor * 2;
    // Halving 1 gives 0; the clamp restores 1, keeping the division in setWeighted() valid.
    m_divisor = std::clamp(divisor, 1U, kMaxDivisor);
}

}  // namespace VXMediaTrans
