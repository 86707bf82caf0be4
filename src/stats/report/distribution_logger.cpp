/*
 * Counts incoming and outgoing sequence numbers per period and writes the counts as JSON. `logIn`
 * and `logOut` count a number through `log`, then `appendContent` moves the periods on; `logTime`
 * moves them without a number. After `m_periods` periods a snapshot of both sides is written and
 * counting restarts. The public methods that write text hold `m_lock` and return whether it
 * carries a first or invalid number or a snapshot.
 */
#include "stats/report/distribution_logger.h"

#include <utility>

#include "foundation/keep_last.h"
#include "foundation/sequence.h"
#include "foundation/text/string_builder.h"

namespace VXMediaTrans {
namespace {

/// After a silence of so many periods the missed ones are not replayed.
constexpr u32 kMaxLagPeriods = 3;

}  // namespace

bool DistributionLogger::logIn(StringBuilder& builder, u32 seq, u32 now) {
    return log(m_in, builder, seq, now);
}

bool DistributionLogger::logOut(StringBuilder& builder, u32 seq, u32 now) {
    return log(m_out, builder, seq, now);
}

bool DistributionLogger::logTime(StringBuilder& builder, u32 now) {
    const std::lock_guard lock(m_lock);
    builder.appendString(R"({"DistributionLoggerHeader": {"DistributionLoggerContent": )");
    const bool hasSnapshot = m_periodStart != 0 && appendContent(builder, now);
    builder.appendString("}}");
    return hasSnapshot;
}

bool DistributionLogger::log(Side& side, StringBuilder& builder, u32 seq, u32 now) {
    const std::lock_guard lock(m_lock);
    builder.appendString(R"({"DistributionLoggerHeader": {)");
    // A rejected number is not counted, does not open the time window and does not use up the
    // side's "First" entry.
    if (!side.m_range.add(seq)) {
        builder.appendFormat(R"("Invalid%s": %u}})", side.m_name, seq);
        return true;
    }
    if (m_periodStart == 0) {
        m_periodStart = now;
    }
    if (m_lastRoll == 0) {
        m_lastRoll = now;
    }
    const bool isFirst = std::exchange(side.m_firstPending, false);
    if (isFirst) {
        builder.appendFormat(R"("First%s": %u, )", side.m_name, seq);
    }
    // Counted before the periods move on, so the number that ends a period still belongs to it.
    // `restart` leaves one zero behind, so there is a last element.
    ++side.m_counts.back();

    builder.appendString(R"("DistributionLoggerContent": )");
    const bool hasSnapshot = appendContent(builder, now);
    builder.appendString("}}");
    return isFirst || hasSnapshot;
}

bool DistributionLogger::appendContent(StringBuilder& builder, u32 now) {
    const u32 lagMs = now - m_lastRoll;
    // Without the first test, a `now` slightly older than the last roll would wrap to a huge lag.
    if (!seqNewer(m_lastRoll, now) && lagMs >= m_period) {
        // With a period of 1000 and a last roll at 5000, a call at 6200 moves the roll to 6000 and
        // keeps the 200 ms remainder. A call at 8000 lags by three periods and moves it to 8000.
        m_lastRoll = lagMs >= kMaxLagPeriods * m_period ? now : m_lastRoll + m_period;
        if (now - m_periodStart >= m_periods * m_period) {
            appendSnapshot(builder, now);
            restart(now);
            return true;
        }
        // Both sides get their new count together, so equal positions mean the same period even if
        // one side was silent.
        for (Side* side : {&m_in, &m_out}) {
            pushKeepingLast(side->m_counts, 0, m_periods);
        }
    }
    builder.appendString("{}");
    return false;
}

void DistributionLogger::appendSnapshot(StringBuilder& builder, u32 now) const {
    builder.appendFormat(R"({"Past": %u)", now - m_periodStart);
    // Log readers know the range of either side by the one key "SeqInRange".
    for (const Side* side : {&m_in, &m_out}) {
        builder.appendFormat(R"(, "%s": {"SeqInRange": )", side->m_name);
        side->m_range.toJson(builder);
        builder.appendFormat(R"(, "Seq%sDist": {"Distrb": [)", side->m_name);
        const char* separator = "";
        for (const u32 count : side->m_counts) {
            builder.appendString(std::exchange(separator, ", ")).appendUint32(count);
        }
        builder.appendString("]}}");
    }
    builder.appendString("}");
}

// Leaves `m_firstPending` alone, so a new window does not announce a first number again; only
// `reset` does that. A `now` of 0 marks the window as not yet open.
void DistributionLogger::restart(u32 now) {
    m_periodStart = now;
    m_lastRoll = now;
    for (Side* side : {&m_in, &m_out}) {
        side->m_range.clear();
        side->m_counts.assign(1, 0);
    }
}

bool DistributionLogger::flush(StringBuilder& builder, u32 now) {
    const std::lock_guard lock(m_lock);
    // One side is enough to ask, since both are frozen together below. While they are frozen,
    // another flush writes nothing.
    if (m_in.m_range.isFrozen()) {
        return false;
    }
    // Without a window the snapshot would give the whole tick count as "Past"; this makes it 0.
    if (m_periodStart == 0) {
        m_periodStart = now;
    }
    appendSnapshot(builder, now);
    restart(now);
    m_in.m_range.resetAndFreeze();
    m_out.m_range.resetAndFreeze();
    return true;
}

void DistributionLogger::reset() {
    const std::lock_guard lock(m_lock);
    restart(0);
    m_in.m_firstPending = true;
    m_out.m_firstPending = true;
}

}  // namespace VXMediaTrans
