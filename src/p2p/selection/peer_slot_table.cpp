/*
 * Owns the peers' scores and keeps one selector per sub-stream, whose candidates refer to those
 * scores. Adding a peer creates the score first and then its candidates; removal runs the other
 * way round. Reports about a peer go either to its shared score or, through findCandidate(), to
 * its candidate for one sub-stream. kickAwayPeers() only names the peers to drop and leaves the
 * table as it is.
 */
#include "p2p/selection/peer_slot_table.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "p2p/p2p_context.h"
#include "p2p/selection/publisher_refs.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kMaxKicks = 2;
constexpr u32 kMinSentForLossVerdict = 20;
constexpr u32 kTolerableDeliveryPercent = 85;

using ScoredPeers = std::vector<std::pair<u64, const PeerScore*>>;

void sortWorstFirst(ScoredPeers& peers, u32 (PeerScore::*badness)() const) {
    // Stability settles ties. Peers start in uid order, and since the same list is later sorted
    // again by round trip, equally far peers stay ordered by loss.
    std::stable_sort(peers.begin(), peers.end(), [badness](const auto& left, const auto& right) {
        return (left.second->*badness)() > (right.second->*badness)();
    });
}

void pickLossyPeers(ScoredPeers& peers, std::set<u64>& picked) {
    sortWorstFirst(peers, &PeerScore::getLossScore);
    for (const auto& [uid, score] : peers) {
        // Too few messages give no reliable rate, so the peer is passed over here but can still be
        // picked as far away.
        if (score->getSentSum() < kMinSentForLossVerdict) {
            continue;
        }
        // The scan ends at the first peer that delivers enough, so it depends on the worst-first
        // order. Of 100 messages sent, 84 received gets a peer picked, and 85 ends the scan.
        if (picked.size() >= kMaxKicks || score->deliversAtLeast(kTolerableDeliveryPercent)) {
            return;
        }
        logMessage(kLogInfo, "%s kick away peer by loss rate, uid %llu, sent %u, recv %u",
                   LogTag::kP2p, uid, score->getSentSum(), score->getRecvSum());
        picked.insert(uid);
    }
}

void pickFarPeers(ScoredPeers& peers, u32 rttLimitMs, std::set<u64>& picked) {
    sortWorstFirst(peers, &PeerScore::getAvgRtt);
    for (const auto& [uid, score] : peers) {
        // The limit covers both passes, since the set arrives with the lossy picks in it. A peer
        // picked before does not use up a second place.
        if (picked.size() >= kMaxKicks || score->getAvgRtt() <= rttLimitMs) {
            return;
        }
        logMessage(kLogInfo, "%s kick away peer by rtt, uid %llu, rtt %u %u", LogTag::kP2p, uid,
                   score->getAvgRtt(), rttLimitMs);
        picked.insert(uid);
    }
}

}  // namespace

void PeerSlotTable::onPeerAdd(u64 uid) {
    // Map nodes do not move, so the references handed to the selectors hold until the entry is
    // erased.
    const auto [entry, isNew] = m_peers.try_emplace(uid);
    if (isNew) {
        addCandidates(uid, entry->second);
        logMessage(kLogInfo, "%s on peer add %llu  maxStreamNum %u.", LogTag::kP2p, uid,
                   p2p::subStreamCount());
    }
}

void PeerSlotTable::addCandidates(u64 uid, const PeerScore& score) {
    // CDN uids enter the selectors of sub-streams not yet in use as well; ordinary peers join
    // those through rebuildSelectors().
    const u32 count = isCdnUid(uid) ? kMaxSubStreams : p2p::subStreamCount();
    for (u32 ssid = 0; ssid < count; ++ssid) {
        m_selectors[ssid].addCandidate(uid, score);
    }
}

void PeerSlotTable::removePeer(u64 uid) {
    // Also from the selectors beyond the present count, whose candidates refer to the score.
    for (PublisherSelector& selector : m_selectors) {
        selector.removeCandidate(uid);
    }
    // The score goes last because candidates hold references to it.
    m_peers.erase(uid);
}

void PeerSlotTable::rebuildSelectors() {
    for (const auto& [uid, score] : m_peers) {
        // Peers are also offered again to selectors that already have them, so addCandidate() has
        // to cope with a known uid.
        addCandidates(uid, score);
    }
}

PeerScore* PeerSlotTable::findPeer(u64 uid) {
    return findValue(m_peers, uid);
}

PublisherCandidate* PeerSlotTable::findCandidate(u32 ssid, u64 uid) {
    // The bound is the table's capacity, not the present count. It also lets callers pass an index
    // taken from the length of a list, as setDelaysAndNetState() does.
    return ssid < kMaxSubStreams ? m_selectors[ssid].findCandidate(uid) : nullptr;
}

void PeerSlotTable::setBwBar(u64 uid, u32 bar) {
    if (PeerScore* score = findPeer(uid)) {
        score->m_bwBar = bar;
    }
}

void PeerSlotTable::setDelaysAndNetState(u64 uid, const std::vector<u16>& delays, u32 netState) {
    for (u32 ssid = 0; ssid < delays.size(); ++ssid) {
        if (PublisherCandidate* candidate = findCandidate(ssid, uid)) {
            candidate->addDelaySample(delays[ssid]);
            candidate->setNetState(netState);
        }
    }
}

void PeerSlotTable::updatePublisherDepthBySync(u64 uid, u32 ssid, u32 depth) {
    if (ssid >= p2p::subStreamCount()) {
        logMessage(kLogInfo, "%s updatePublisherDepthBySync error! index %u", LogTag::kP2pCdn,
                   ssid);
    } else if (PublisherCandidate* candidate = findCandidate(ssid, uid)) {
        candidate->setDepth(depth);
    }
}

void PeerSlotTable::setResponseTimeout(u64 uid, u32 ssid, u32 failedStamp, u32 responseTimeMs) {
    if (PublisherCandidate* candidate = findCandidate(ssid, uid)) {
        // The stamp starts or ends the back-off, while the time is averaged in: a failure counted
        // as 5000 ms turns an initial 1000 into 3000.
        candidate->setFailedStamp(ssid, failedStamp);
        candidate->updateResponseTime(responseTimeMs);
    }
}

void PeerSlotTable::setResponseTimeoutAll(u64 uid, u32 failedStamp) {
    for (u32 ssid = 0; ssid < p2p::subStreamCount(); ++ssid) {
        setResponseTimeout(uid, ssid, failedStamp, kFailedResponseTimeMs);
    }
}

void PeerSlotTable::checkFailedTimeouts(u32 now) {
    for (u32 ssid = 0; ssid < p2p::subStreamCount(); ++ssid) {
        m_selectors[ssid].checkFailedTimeouts(ssid, now);
    }
}

std::set<u64> PeerSlotTable::kickAwayPeers(u32 threshold, u32 rttLimitMs,
                                           const PublisherRefs& refs) const {
    // The pseudo publishers count towards the threshold too.
    if (m_peers.size() <= threshold) {
        return {};
    }
    ScoredPeers idlePeers;
    for (const auto& [uid, score] : m_peers) {
        // A peer that is still referenced as a publisher is spared however bad its figures are, as
        // dropping it would interrupt a sub-stream.
        if (!refs.contains(uid)) {
            idlePeers.emplace_back(uid, &score);
        }
    }
    std::set<u64> picked;
    // Loss comes first, so distant peers get only the places left over.
    pickLossyPeers(idlePeers, picked);
    pickFarPeers(idlePeers, rttLimitMs, picked);
    return picked;
}

}  // namespace VXMediaTrans
