/*
 * Keeps a request budget in two sliding windows of 19 closed periods and a running one: periods of
 * a second make up twenty seconds, and periods of 50 ms make up one. canResend only compares the
 * totals with the limits, so a caller that sends must charge the request through addResend. The
 * windows move on only while onSecondTick and onFastTick are called.
 */
#include "video/downlink/resend/downlink_resend_limit.h"

#include <algorithm>
#include <utility>

#include "foundation/log.h"
#include "foundation/text/string_builder.h"

namespace VXMediaTrans {

void DownlinkResendLimit::resetLimit(u32 limit20s, u32 limit1s) {
    const u32 appId = m_appId;
    const std::lock_guard lock(m_lock);
    logMessage(kLogInfo, "%s %u reset downlink resend limit, 20s %u %u, 1s %u %u",
               appId != 0 ? LogTag::kVDLRS : LogTag::kADLRS, appId, m_limit20s, limit20s, m_limit1s,
               limit1s);
    m_limit20s = limit20s;
    m_limit1s = limit1s;
}

bool DownlinkResendLimit::canResend(u32 key) {
    const std::lock_guard lock(m_lock);
    // While the limit is still 0, an empty window already counts as spent, which is what refuses
    // everything before resetLimit.
    const bool isSpent = m_window20s.total() >= m_limit20s;
    if (!isSpent && m_window1s.total() <= m_limit1s) {
        m_lastRefusedKey = 0;
        return true;
    }
    // Refusals of keys 7, 7, 9 and 7 count as three. A pass in between forgets the key, so its
    // next refusal counts anew.
    if (std::exchange(m_lastRefusedKey, key) != key) {
        ++m_refusals;
        m_refusals1s += isSpent ? 0 : 1;
    }
    return false;
}

void DownlinkResendLimit::addResend() {
    const std::lock_guard lock(m_lock);
    m_window20s.add(1);
    m_window1s.add(1);
}

void DownlinkResendLimit::onSecondTick() {
    const std::lock_guard lock(m_lock);
    m_peakSecond = std::max(m_peakSecond, m_window20s.roll());
}

void DownlinkResendLimit::onFastTick(u32 now) {
    const std::lock_guard lock(m_lock);
    if (m_lastFastTick == 0) {
        m_lastFastTick = now;
    } else if (now - m_lastFastTick >= kFastPeriodMs) {
        // Moves by one period rather than to `now`, so late ticks lose no time. From 1000, a call
        // at 1120 rolls once and stores 1050, and the next call rolls again.
        m_lastFastTick += kFastPeriodMs;
        m_window1s.roll();
    }
}

u32 DownlinkResendLimit::getRecentCount(u32 seconds) const {
    return static_cast<u32>(m_window20s.sumRecent(seconds));
}

u32 DownlinkResendLimit::takePeakCount() {
    const std::lock_guard lock(m_lock);
    return std::exchange(m_peakSecond, 0);
}

void DownlinkResendLimit::appendResendStatus(StringBuilder& text, u32 seconds) {
    const std::lock_guard lock(m_lock);
    text.appendFormat("%u %u, ", m_limit20s, m_limit1s);
    m_window20s.appendDistribution(text, seconds);
    text.appendFormat(", exceed %u %u", std::exchange(m_refusals, 0),
                      std::exchange(m_refusals1s, 0));
}

void DownlinkResendLimit::reset() {
    const std::lock_guard lock(m_lock);
    m_window20s.reset();
    m_window1s.reset();
    m_lastFastTick = 0;
    m_refusals = 0;
    m_refusals1s = 0;
    m_lastRefusedKey = 0;
}

}  // namespace VXMediaTrans
