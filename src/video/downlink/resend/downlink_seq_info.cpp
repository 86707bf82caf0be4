/*
 * Matches arriving packets with the requests that asked for them and returns the time in between.
 * Resend requests are keyed by sequence and stamp, because the answer echoes the stamp;
 * fast-access pulls are keyed by sequence alone. Releasing an entry uses it up, and one lock
 * guards both maps.
 */
#include "video/downlink/resend/downlink_seq_info.h"

#include <limits>

#include "foundation/log.h"
#include "video/downlink/resend/tracking_limit.h"

namespace VXMediaTrans {

void DownlinkSeqInfo::addSeq(u32 seq, u32 stamp) {
    const std::lock_guard lock(m_lock);
    // The same sequence can be requested twice with one stamp, so the entry counts the requests
    // and takes as many answers.
    ++m_requestCounts[{seq, stamp}];
    dropSmallestBeyondLimit(m_requestCounts);
}

bool DownlinkSeqInfo::containsSeq(u32 seq, u32 stamp) const {
    const std::lock_guard lock(m_lock);
    return m_requestCounts.contains({seq, stamp});
}

std::optional<u32> DownlinkSeqInfo::releaseSeq(u32 seq, u32 stamp, u32 now) {
    const std::lock_guard lock(m_lock);
    const auto request = m_requestCounts.find({seq, stamp});
    if (request == m_requestCounts.end()) {
        return std::nullopt;
    }
    if (--request->second == 0) {
        m_requestCounts.erase(request);
    }
    return now - stamp;
}

void DownlinkSeqInfo::eraseUpTo(u32 seq) {
    const std::lock_guard lock(m_lock);
    // Keys are ordered by sequence and then by stamp, so the greatest stamp includes every request
    // for `seq` itself: for 10, {10, 4000} goes and {11, 1} stays.
    m_requestCounts.erase(m_requestCounts.begin(),
                          m_requestCounts.upper_bound({seq, std::numeric_limits<u32>::max()}));
}

void DownlinkSeqInfo::markFastAccessStamp(u32 seq, u32 now) {
    const std::lock_guard lock(m_lock);
    // emplace leaves an existing entry alone, so a repeated mark keeps the first time.
    if (!m_fastAccessStamps.emplace(seq, now).second) {
        logMessage(kLogInfo, "%s !!!bug in func %s", LogTag::kVDLRS,
                   "VXMediaTrans::DownlinkSeqInfo::markFastAccessStamp");
    }
    dropSmallestBeyondLimit(m_fastAccessStamps);
}

std::optional<u32> DownlinkSeqInfo::releaseFastAccessStamp(u32 seq, u32 now) {
    const std::lock_guard lock(m_lock);
    // Extracting removes the entry, so a second copy of the packet yields no time.
    const auto pulled = m_fastAccessStamps.extract(seq);
    if (pulled.empty()) {
        return std::nullopt;
    }
    return now - pulled.mapped();
}

void DownlinkSeqInfo::clearFastAccessStamps() {
    const std::lock_guard lock(m_lock);
    m_fastAccessStamps.clear();
}

void DownlinkSeqInfo::reset() {
    const std::lock_guard lock(m_lock);
    m_requestCounts.clear();
    m_fastAccessStamps.clear();
}

}  // namespace VXMediaTrans
