/*
 * Counts calls against a start stamp and logs the total once more than a period has passed, then
 * begins the next period at that call.
 */
#include "stats/report/seq_counter_log.h"

#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {

SeqCounterLog::SeqCounterLog(u32 periodMs, std::string_view tag, std::string_view name)
    : m_period(periodMs),
      m_tag(tag.substr(0, kMaxTextLength)),
      m_name(name.substr(0, kMaxTextLength)) {}

void SeqCounterLog::onSeq(u32 now) {
    // A zero start stamp means that nothing has started yet.
    if (m_startStamp == 0) {
        logMessage(kLogInfo, "%s %s first seq", m_tag.c_str(), m_name.c_str());
        m_startStamp = now;
    }
    ++m_count;
    // The difference is unsigned: without the first test, a stamp 10 ms behind the start would
    // look like 4294967286 ms.
    if (seqNewer(now, m_startStamp) && now - m_startStamp > m_period) {
        logMessage(kLogInfo, "%s %s in past %u ms, seq total %u", m_tag.c_str(), m_name.c_str(),
                   now - m_startStamp, m_count);
        restart(now);
    }
}

void SeqCounterLog::finish(u32 now) {
    logMessage(kLogInfo, "%s %s in past %u ms, seq total %u END", m_tag.c_str(), m_name.c_str(),
               m_startStamp == 0 ? 0 : now - m_startStamp, m_count);
    restart(now);
}

void SeqCounterLog::restart(u32 now) {
    m_count = 0;
    m_startStamp = now;
}

}  // namespace VXMediaTrans
