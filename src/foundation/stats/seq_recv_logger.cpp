/*
 * Gathers the lowest, the highest and the number of sequence numbers per period and logs them as
 * one line. No timer runs: a period closes when `onSeq` gets a number after it has run out, or in
 * `flush`. Both go through `endPeriod`, which must log before `restart` clears the figures.
 */
#include "foundation/stats/seq_recv_logger.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kMaxNameLength = 99;

}  // namespace

SeqRecvLogger::SeqRecvLogger(u32 periodMs, std::string_view name, std::string_view subName)
    : m_periodMs(periodMs),
      m_name(name.substr(0, kMaxNameLength)),
      m_subName(subName.substr(0, kMaxNameLength)) {}

void SeqRecvLogger::onSeq(u32 seq, u32 now) {
    if (m_periodStart == 0) {
        logMessage(kLogInfo, "%s %s recv first seq %u", m_name.c_str(), m_subName.c_str(), seq);
        m_periodStart = now;
    }
    if (m_maxSeq == 0) {
        m_count = 1;
        m_minSeq = seq;
        m_maxSeq = seq;
        return;
    }
    m_minSeq = std::min(m_minSeq, seq);
    m_maxSeq = std::max(m_maxSeq, seq);
    ++m_count;
    // A `now` behind the start must not pass, since the unsigned difference would wrap to a huge
    // value. With start 5000 and period 1000, 6000 stays inside and 6001 closes it.
    if (seqNewer(now, m_periodStart) && now - m_periodStart > m_periodMs) {
        endPeriod(now, "");
    }
}

void SeqRecvLogger::flush(u32 now) {
    endPeriod(now, " END");
}

void SeqRecvLogger::restart(u32 now) {
    m_periodStart = now;
    m_count = 0;
    m_minSeq = 0;
    m_maxSeq = 0;
}

void SeqRecvLogger::endPeriod(u32 now, const char* suffix) {
    logMessage(kLogInfo, "%s %s in past %u ms, seq [%u, %u] num %u, total %u%s", m_name.c_str(),
               m_subName.c_str(), now - m_periodStart, m_minSeq, m_maxSeq, m_maxSeq - m_minSeq,
               m_count, suffix);
    restart(now);
}

}  // namespace VXMediaTrans
