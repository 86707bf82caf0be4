/*
 * Keeps one candidate's delay, back-off and reported state for a sub-stream, and rates it together
 * with the loss figures of the shared peer score. Failures and successes enter through
 * setFailedStamp(), and checkFailedTimeout() must be called regularly to end a back-off. Delay
 * samples come from the peer's reports or from slices received here.
 */
#include "p2p/selection/publisher_candidate.h"

#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kMaxFailedCount = 3;
constexpr u32 kBackOffPerFailureMs = 30000;
/// Delays and depths travel in 16 bits, with all ones for unknown.
constexpr u32 kMaxReportedValue = 0xFFFE;

}  // namespace

PublisherCandidate::PublisherCandidate(u64 uid, const PeerScore& peerScore)
    : m_uid(uid), m_peerScore(peerScore) {
    if (isCdnUid(uid)) {
        // This is the only delay sample a CDN candidate gets, as both methods that add samples
        // skip CDN uids. Later round trips do not alter it.
        m_delays.add(peerScore.getAvgRtt() / 2);
        m_responseTimeMs = 0;
    }
}

void PublisherCandidate::setFailedStamp(u32 ssid, u32 stamp) {
    // A success takes back one failure, not all. After two failures and a success, the next
    // failure counts as the second again and costs 60 s. The max() keeps a count of 0 from
    // wrapping.
    const u32 count =
        stamp != 0 ? std::min(m_failedCount + 1, kMaxFailedCount) : std::max(m_failedCount, 1U) - 1;
    if (stamp == m_failedStamp && count == m_failedCount) {
        return;
    }
    m_failedStamp = stamp;
    m_failedCount = count;
    logMessage(kLogInfo, "%s set failed stamp %llu-%u, failedInfo %u-%u", LogTag::kP2p, m_uid, ssid,
               stamp, count);
}

void PublisherCandidate::checkFailedTimeout(u32 ssid, u32 now) {
    if (!isBackingOff() || now - m_failedStamp < m_failedCount * kBackOffPerFailureMs) {
        return;
    }
    logMessage(kLogInfo, "%s update response time, %llu-%u, failedInfo %u-%u, t %u-%u",
               LogTag::kP2p, m_uid, ssid, m_failedStamp, m_failedCount, kInitialResponseTimeMs,
               now);
    // The count survives, so a candidate that fails again right after its return waits longer, up
    // to the cap.
    m_failedStamp = 0;
    m_responseTimeMs = kInitialResponseTimeMs;
}

void PublisherCandidate::addDelaySample(u32 delayMs) {
    if (!isCdnUid(m_uid) && delayMs <= kMaxReportedValue) {
        // A reported 200 ms with an average round trip of 80 ms is stored as 240.
        m_delays.add(delayMs + m_peerScore.getAvgRtt() / 2);
    }
}

void PublisherCandidate::updateStreamDelayByRecvPacket(u32 ssid, u32 delayMs) {
    if (isCdnUid(m_uid)) {
        return;
    }
    if (delayMs > kMaxReportedValue) {
        logMessage(kLogInfo, "%s !!!bug, in func %s, %llu, %u, %u", LogTag::kP2pSubscribe,
                   "VXMediaTrans::PublisherSelector::updateStreamDelayByRecvPacket", m_uid, ssid,
                   delayMs);
        return;
    }
    // No round trip is added, because a delay measured on arrival already contains the way here.
    m_delays.add(delayMs);
}

void PublisherCandidate::setDepth(u32 depth) {
    // Zero and the unknown mark leave the last depth standing.
    if (!isCdnUid(m_uid) && depth != 0 && depth <= kMaxReportedValue) {
        m_depth = depth;
    }
}

u32 PublisherCandidate::getScoreWithDelay(u32 delayMs) const {
    return StreamRater::calcScore(delayMs, m_peerScore.getSentSum(), m_peerScore.getRecvSum());
}

}  // namespace VXMediaTrans
