#pragma once

#include <map>
#include <set>
#include <vector>

#include "p2p/selection/publisher_selector.h"

namespace VXMediaTrans {

class PublisherRefs;

/// The scores of one stream's peers, and the selectors in which each is a candidate.
/// Transport thread only. Operations on an unknown uid do nothing.
class PeerSlotTable {
public:
    /// Also for the two pseudo publishers.
    void onPeerAdd(u64 uid);
    void removePeer(u64 uid);
    /// Makes every peer a candidate of the sub-streams that have been added.
    void rebuildSelectors();

    PeerScore* findPeer(u64 uid);
    /// With the pseudo publishers.
    u32 getPeerCount() const { return static_cast<u32>(m_peers.size()); }
    PublisherSelector& getSelector(u32 ssid) { return m_selectors[ssid]; }
    PublisherCandidate* findCandidate(u32 ssid, u64 uid);

    void setBwBar(u64 uid, u32 bar);
    /// `delays` has an entry for each sub-stream.
    void setDelaysAndNetState(u64 uid, const std::vector<u16>& delays, u32 netState);
    void updatePublisherDepthBySync(u64 uid, u32 ssid, u32 depth);

    /// A subscription has failed at `failedStamp` or, with 0, succeeded.
    void setResponseTimeout(u64 uid, u32 ssid, u32 failedStamp, u32 responseTimeMs);
    void setResponseTimeoutAll(u64 uid, u32 failedStamp);
    void checkFailedTimeouts(u32 now);

    /// With more peers than `threshold`: up to two that serve us nothing and are lossy or far.
    std::set<u64> kickAwayPeers(u32 threshold, u32 rttLimitMs, const PublisherRefs& refs) const;

    /// What a failure counts as.
    static constexpr u32 kFailedResponseTimeMs = 5000;

private:
    void addCandidates(u64 uid, const PeerScore& score);

    std::map<u64, PeerScore> m_peers;
    PerSubStream<PublisherSelector> m_selectors;
};

}  // namespace VXMediaTrans
