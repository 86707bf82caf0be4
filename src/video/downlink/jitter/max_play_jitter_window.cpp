/*
 * Keeps the transits of the most recent accepted frames and answers which is the largest, or the
 * nth from either end. A transit is held twice: in arrival order, to know which to drop, and as a
 * count per value, sorted for ranking; add keeps the two in agreement. update first turns away
 * outliers, and refuseJump empties the window after too long a run of jumps so that a new level
 * can settle.
 */
#include "video/downlink/jitter/max_play_jitter_window.h"

#include <algorithm>
#include <optional>

#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxWindowSize = 500;
constexpr u32 kMaxJitterMs = 60000;
constexpr u32 kMaxJumpMs = 2000;
constexpr u32 kMaxInvalidRun = 30;
constexpr u32 kFramesBetweenLogs = 100;

/// True, and moves the mark, when enough frames have passed since the line was last written.
bool takeLogTurn(u32& markFrameId, u32 frameId) {
    // A mark of 0 means that nothing was logged yet. With the mark at 100, frame 200 is still
    // silent and 201 takes the turn.
    if (markFrameId != 0 && markFrameId + kFramesBetweenLogs >= frameId) {
        return false;
    }
    markFrameId = frameId;
    return true;
}

template <typename Iterator>
std::optional<u32> transitAtRank(Iterator entry, Iterator end, u32 rank) {
    // Equal transits share one entry, so ranks are counted by its number of samples. With two of
    // 10, one of 12 and three of 15, rank 3 is 12 from the small end and 15 from the large end.
    for (u32 seen = 0; entry != end; ++entry) {
        seen += entry->second;
        if (seen >= rank) {
            return static_cast<u32>(entry->first);
        }
    }
    return std::nullopt;
}

}  // namespace

MaxPlayJitterWindow::MaxPlayJitterWindow(const char* logTag, u32 appId, u64 uid, u32 windowSize)
    : m_logTag(logTag),
      m_appId(appId),
      m_uid(uid),
      m_windowSize(std::min(windowSize, kMaxWindowSize)) {}

bool MaxPlayJitterWindow::update(u32 frameId, u32 captureStamp, u32 recvStamp, u32 jitter) {
    if (jitter > kMaxJitterMs) {
        if (takeLogTurn(m_ignoreLogFrameId, frameId)) {
            logMessage(kLogInfo, "%s %u %llu ignore max recv jitter frameId %u jitter %u, size %u",
                       m_logTag, m_appId, m_uid, frameId, jitter, m_sampleCount);
        }
        return false;
    }

    const u32 transit = recvStamp - captureStamp;
    const u32 largest = getLargest();
    const bool isNewMaximum = seqNewer(transit, largest);
    // An empty window has no maximum to compare with and frame id 0 is exempt, so both get past
    // the jump test.
    if (frameId != 0 && !m_samples.empty() && isNewMaximum &&
        seqNewer(transit, largest + kMaxJumpMs)) {
        refuseJump(frameId, transit);
        return false;
    }

    // One accepted frame ends the run of refused jumps.
    m_invalidCount = 0;
    if (largest == 0 || (isNewMaximum && m_newMaximumLogs.pass())) {
        logNewMaximum(frameId, transit);
    }
    // Unwrapped next to the sample before it, so the ranking holds when either clock wraps.
    const i64 previous = m_samples.empty() ? i64{transit} : m_samples.back();
    add(seqWiden(transit, previous));
    return true;
}

// Narrowing undoes the widening done on entry: a stored 4294967300 reads as 4.
u32 MaxPlayJitterWindow::getLargest() const {
    return m_countByTransit.empty() ? 0 : static_cast<u32>(m_countByTransit.rbegin()->first);
}

u32 MaxPlayJitterWindow::nthLargest(u32 n) const {
    return transitAtRank(m_countByTransit.rbegin(), m_countByTransit.rend(), n)
        .value_or(getLargest());
}

u32 MaxPlayJitterWindow::nthSmallest(u32 n) const {
    return transitAtRank(m_countByTransit.begin(), m_countByTransit.end(), n)
        .value_or(getLargest());
}

void MaxPlayJitterWindow::reset() {
    m_countByTransit.clear();
    m_samples.clear();
    m_sampleCount = 0;
    m_invalidCount = 0;
    m_ignoreLogFrameId = 0;
    m_updateLogFrameId = 0;
}

void MaxPlayJitterWindow::refuseJump(u32 frameId, u32 transit) {
    if (takeLogTurn(m_ignoreLogFrameId, frameId)) {
        const u32 largest = getLargest();
        logMessage(
            kLogInfo,
            "%s %u %llu ignore max recv jitter frameId %u jitter %u %u %u, size %u invalidNum %u",
            m_logTag, m_appId, m_uid, frameId, largest, transit, transit - largest, m_sampleCount,
            m_invalidCount);
    }
    // The 31st refusal in a row empties the window. That frame is still refused; the next finds
    // the window empty and can set a new level.
    if (++m_invalidCount > kMaxInvalidRun) {
        logMessage(kLogInfo, "%s %u %llu reset jitter queue since too many invalid jitters",
                   m_logTag, m_appId, m_uid);
        reset();
    }
}

void MaxPlayJitterWindow::logNewMaximum(u32 frameId, u32 transit) {
    if (!takeLogTurn(m_updateLogFrameId, frameId)) {
        return;
    }
    const u32 largest = getLargest();
    logMessage(kLogInfo, "%s %u %llu update max play jitter frameId %u jitter %u %u %u, size %u",
               m_logTag, m_appId, m_uid, frameId, largest, transit, transit - largest,
               m_sampleCount);
}

void MaxPlayJitterWindow::add(i64 transit) {
    // This count does not fall when old samples leave, as isWindowFilled asks how many came in.
    ++m_sampleCount;
    ++m_countByTransit[transit];
    m_samples.push_back(transit);
    if (m_samples.size() <= m_windowSize) {
        return;
    }
    const auto oldest = m_countByTransit.find(m_samples.front());
    m_samples.pop_front();
    // Entries without samples must go, or getLargest would still report a transit that has left
    // the window.
    if (--oldest->second == 0) {
        m_countByTransit.erase(oldest);
    }
}

}  // namespace VXMediaTrans
