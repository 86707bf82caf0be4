/*
 * Decides for each incoming sequence whether it continues one stream's received range. update()
 * seeds the range from the first slice, then passes a sequence at or below the minimum to
 * extendDown() and one above the maximum to extendUp(). Both helpers rely on the lock that
 * update() holds, and both note a refusal in m_lastRejectedSeq, which filters later calls.
 */
#include "p2p/resend/seq_range_tracker.h"

#include <utility>

#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kRefusalsPerLogLine = 100;

bool isPlayed(u64 seq, u64 floorSeq) {
    return floorSeq != 0 && seq <= floorSeq;
}

}  // namespace

bool SeqRangeTracker::update(u64 seq, u64 floorSeq) {
    const std::lock_guard lock(m_lock);
    if (m_maxRecvSeq == 0) {
        m_maxRecvSeq = seq;
        m_minRecvSeq = seq;
        logMessage(kLogInfo, "%s init min max seq %llu", LogTag::kP2pCdn, seq);
        return false;
    }
    // After a leap upwards this drops stragglers from before the new start. After a refusal below
    // the range it drops still lower sequences without counting them; an equal one goes on.
    if (seq < m_lastRejectedSeq) {
        return false;
    }
    if (seq <= m_minRecvSeq) {
        return extendDown(seq);
    }
    if (isPlayed(seq, floorSeq)) {
        return false;
    }
    return seq <= m_maxRecvSeq || extendUp(seq);
}

bool SeqRangeTracker::extendDown(u64 seq) {
    if (m_minRecvSeq - seq <= m_maxGapLimit) {
        logMessage(kLogInfo, "%s update video minSeq %llu %llu", LogTag::kP2pCdn, m_minRecvSeq,
                   seq);
        m_minRecvSeq = seq;
        return true;
    }
    if (m_tooSmallTimes % kRefusalsPerLogLine == 0) {
        logMessage(kLogInfo,
                   "%s cur video seq too smaller than minRecvSeq curSeq %llu minRecv %llu maxRecv "
                   "%llu gap %llu times %u",
                   LogTag::kP2pCdn, seq, m_minRecvSeq, m_maxRecvSeq, m_maxGapLimit,
                   m_tooSmallTimes);
    }
    ++m_tooSmallTimes;
    m_lastRejectedSeq = seq;
    return false;
}

bool SeqRangeTracker::extendUp(u64 seq) {
    // The maximum moves even on a leap. With a maximum of 1000 and a limit of 520, 1520 extends
    // the range, while 1521 returns false and becomes both ends of it.
    const u64 oldMaxSeq = std::exchange(m_maxRecvSeq, seq);
    if (seq - oldMaxSeq <= m_maxGapLimit) {
        return true;
    }
    logMessage(kLogInfo,
               "%s cur video seq too larger than maxRecvSeq lastMax %llu curSeq %llu gap %llu",
               LogTag::kP2pCdn, oldMaxSeq, seq, m_maxGapLimit);
    m_lastRejectedSeq = seq;
    m_minRecvSeq = seq;
    return false;
}

bool SeqRangeTracker::isSeqWanted(u64 seq, u64 floorSeq) const {
    const std::lock_guard lock(m_lock);
    // Until the first slice sets a minimum, only the played floor can rule a sequence out.
    return (m_minRecvSeq == kNoSliceSeq || seq >= m_minRecvSeq) && !isPlayed(seq, floorSeq);
}

u64 SeqRangeTracker::getMaxSeq() const {
    const std::lock_guard lock(m_lock);
    return m_maxRecvSeq;
}

void SeqRangeTracker::setMaxGapLimit(u64 limit) {
    const std::lock_guard lock(m_lock);
    m_maxGapLimit = limit;
}

}  // namespace VXMediaTrans
