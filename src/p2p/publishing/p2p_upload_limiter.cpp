/*
 * Turns peer reports into a limit by a feedback loop. addPeerFlow() and addActualUpload() collect
 * between updates; when isUpdateDue() says so, update() works out the receive rate, empties the
 * flow counts and raises, keeps or cuts the limit. The total is always the sum of the peer flows,
 * because both are filled and cleared together, and the subtractions rely on that.
 */
#include "p2p/publishing/p2p_upload_limiter.h"

#include <algorithm>
#include <utility>

#include "foundation/log.h"
#include "foundation/numeric.h"
#include "foundation/sequence.h"
#include "p2p/sub_stream.h"

namespace VXMediaTrans {
namespace {

// Receive rates.
constexpr u32 kFullRate = 10000;
// Above this rate the limit may rise, below kBadRate it is cut, and between them it stays.
constexpr u32 kGoodRate = 9900;
// Used when no peer has reported; it lies in the band that leaves the limit alone.
constexpr u32 kNeutralRate = 9800;
constexpr u32 kBadRate = 9600;

/// With more messages than this the short interval is enough.
constexpr u32 kTellingSentCount = 400;
constexpr u32 kShortIntervalMs = 3000;
constexpr u32 kLongIntervalMs = 15000;

// The added 1 lets small counts grow despite integer division: 5 gives 6, and 10 gives 12.
u64 carefulStep(u64 count) {
    return count * 11 / 10 + 1;
}

// 10 gives 16.
u64 boldStep(u64 count) {
    return count * 3 / 2 + 1;
}

}  // namespace

void P2PUploadLimiter::addPeerFlow(u64 uid, u32 sent, u32 received) {
    if (isCdnUid(uid) || sent == 0 || received == 0) {
        return;
    }
    // Received is capped at sent, so a report of 103 out of 100 can't hide the loss of another
    // peer.
    for (Flow* flow : {&m_peerFlows[uid], &m_total}) {
        flow->m_sent += sent;
        flow->m_received += std::min(sent, received);
    }
}

bool P2PUploadLimiter::isUpdateDue(u32 now) const {
    return now - m_lastUpdateStamp >
           (m_total.m_sent > kTellingSentCount ? kShortIntervalMs : kLongIntervalMs);
}

/// The one without whom the others look best.
P2PUploadLimiter::Flow P2PUploadLimiter::findWorstPeer() const {
    Flow worst;
    for (const auto& [uid, peer] : m_peerFlows) {
        // Compares two rates by cross-multiplying, which avoids rounding and division by zero.
        // With A at 100 of 100 and B at 80 of 100, leaving out B gives the best rest, so B is the
        // worst. A sole peer gives 0 > 0 and is not picked, so its loss counts in full.
        if ((m_total.m_sent - worst.m_sent) * (m_total.m_received - peer.m_received) >
            (m_total.m_received - worst.m_received) * (m_total.m_sent - peer.m_sent)) {
            worst = peer;
        }
    }
    return worst;
}

u32 P2PUploadLimiter::takeRecvRate() {
    // Must come before the exchange, as findWorstPeer() reads m_total.
    const Flow worst = findWorstPeer();
    Flow total = std::exchange(m_total, {});
    // Loss on the way to a single peer says nothing about our uplink.
    if (total.m_received * kFullRate < total.m_sent * kGoodRate) {
        total.m_sent -= worst.m_sent;
        total.m_received -= worst.m_received;
    }
    logMessage(kLogInfo,
               "%s calc p2p uplink recv rate, peerSize %u totalRecv %u totalSent %u, minPeerRecv "
               "%u minPeerSent %u",
               LogTag::kP2p, static_cast<u32>(m_peerFlows.size()),
               static_cast<u32>(total.m_received), static_cast<u32>(total.m_sent),
               static_cast<u32>(worst.m_received), static_cast<u32>(worst.m_sent));
    m_peerFlows.clear();
    return total.m_sent == 0 ? kNeutralRate : mulDiv(total.m_received, kFullRate, total.m_sent);
}

u32 P2PUploadLimiter::update(u32 current, u32 lowest, u32 highest, u32 now) {
    const u32 rate = takeRecvRate();
    const u32 actual = m_actualUploads.getAverage();
    u32 next = current;
    if (rate > kGoodRate) {
        // Growth starts from the actual load, so an unused limit does not climb: with 20 allowed
        // and 10 served it stays 20.
        next = std::max(current, raisedLimit(current, actual));
        offerThreshold(std::min(actual, current));
    } else if (rate < kBadRate) {
        // Loss ends the row of good samples; a neutral update neither adds to it nor breaks it.
        m_thresholdSamples.clear();
        m_threshold = std::max(actual, 1U);
        const u32 carried = mulDiv(actual, rate, kFullRate);
        // One less than what got through: 20 served at rate 9000 give 18, then 17. The check keeps
        // 0 from wrapping.
        next = carried > 1 ? carried - 1 : carried;
    }
    clampToRange(next, lowest, highest);
    m_lastUpdateStamp = now;
    logMessage(kLogInfo,
               "%s update upload limit, recvRate %u actualUpload %u curUpload %u nextUpload %u "
               "threshold %d limit %u",
               LogTag::kP2p, rate, actual, current, next, static_cast<i32>(m_threshold), highest);
    return next;
}

u32 P2PUploadLimiter::raisedLimit(u32 current, u32 actual) const {
    u64 next = carefulStep(actual);
    // Below a threshold of 20, 10 served give 16; 14 would give 22 but stop at 21, just past the
    // threshold; 18 would give 28 but stop at 23, one careful step past it.
    if (current < m_threshold) {
        const u64 bold = boldStep(actual);
        if (bold > carefulStep(m_threshold)) {
            next = std::max(next, carefulStep(m_threshold));
        } else if (bold >= m_threshold) {
            next = std::max(next, u64{m_threshold} + 1);
        } else {
            next = bold;
        }
    }
    return static_cast<u32>(next);
}

/// The threshold rises only after ten good updates in a row that all lay above it.
void P2PUploadLimiter::offerThreshold(u32 carried) {
    m_thresholdSamples.add(carried);
    const u32 least = m_thresholdSamples.getMin();
    // An unset threshold is the highest u32, so it can't rise, and only a loss gives it a first
    // value.
    if (m_thresholdSamples.size() == kSampleCount && m_threshold < least) {
        logMessage(kLogInfo, "%s update upload threshold from %u to %u", LogTag::kP2p, m_threshold,
                   least);
        m_threshold = least;
        m_thresholdSamples.clear();
    }
}

}  // namespace VXMediaTrans
