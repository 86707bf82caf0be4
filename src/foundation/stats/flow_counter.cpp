/*
 * Adds up amounts and calls per key under one mutex and remembers the longest wait with its key.
 * The print methods take the whole period out through `endPeriod`, which starts the next one in
 * the same locked step. They then log from their own copy, so the counter's lock is free while
 * lines are written, and a concurrent `add` lands in either the old period or the new one.
 */
#include "foundation/stats/flow_counter.h"

#include <utility>

#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

// The low 8 bits of a uri are the server type and the rest is the message number: 0x1234 splits
// into 0x12 and 0x34.
constexpr u32 messageNumberOf(u32 uri) {
    return uri >> 8;
}

constexpr u32 serverTypeOf(u32 uri) {
    return uri & 0xff;
}

}  // namespace

FlowCounter::FlowCounter() {
    m_period.m_start = host::tickCount();
}

void FlowCounter::add(u32 key, u32 amount, u32 waitMs) {
    const std::lock_guard lock(m_mutex);
    Entry& entry = m_period.m_entries[key];
    entry.m_amount += amount;
    ++entry.m_times;
    // Of equal waits the first keeps its key. If nothing waited, the key stays 0.
    if (waitMs > m_period.m_maxWaitMs) {
        m_period.m_maxWaitMs = waitMs;
        m_period.m_maxWaitKey = key;
    }
}

bool FlowCounter::isPeriodOver(u32 now) const {
    const std::lock_guard lock(m_mutex);
    // The order test comes first because the difference is unsigned: with a start of 1000, a `now`
    // of 990 from another thread would otherwise give a huge span and end the period at once.
    return seqNewer(now, m_period.m_start) && now - m_period.m_start >= kPeriodMs;
}

void FlowCounter::printFlow(const char* tag, u32 now) {
    const Period period = endPeriod(now);
    Entry total;
    for (const auto& [uri, entry] : period.m_entries) {
        total.m_amount += entry.m_amount;
        total.m_times += entry.m_times;
        logMessage(kLogInfo, "%s data flow : uri %u %u, flow %u, times %u", tag,
                   messageNumberOf(uri), serverTypeOf(uri), entry.m_amount, entry.m_times);
    }
    logMessage(kLogInfo, "%s total in past %u flow %u times %u maxTimeWait %u maxTimeWaitUri %u %u",
               tag, now - period.m_start, total.m_amount, total.m_times, period.m_maxWaitMs,
               messageNumberOf(period.m_maxWaitKey), serverTypeOf(period.m_maxWaitKey));
}

void FlowCounter::printTimes(const char* tag, u32 now) {
    const Period period = endPeriod(now);
    u32 totalTimes = 0;
    for (const auto& [key, entry] : period.m_entries) {
        totalTimes += entry.m_times;
        logMessage(kLogInfo, "%s times info : %u %u", tag, key, entry.m_times);
    }
    logMessage(kLogInfo, "%s total in past %u times %u", tag, now - period.m_start, totalTimes);
}

void FlowCounter::reset() {
    const std::lock_guard lock(m_mutex);
    // The start is carried over, since a fresh `Period` begins at 0 and would distort the span
    // measured next.
    const u32 start = std::exchange(m_period, {}).m_start;
    m_period.m_start = start;
}

FlowCounter::Period FlowCounter::endPeriod(u32 now) {
    const std::lock_guard lock(m_mutex);
    Period ended = std::exchange(m_period, {});
    m_period.m_start = now;
    return ended;
}

}  // namespace VXMediaTrans
