#pragma once

#include <map>
#include <optional>
#include <set>

#include "p2p/selection/publisher_candidate.h"

namespace VXMediaTrans {

/// What a choice of publisher needs to know about this viewer.
struct SelectionRequest {
    u64 m_streamId = 0;
    u32 m_ssid = 0;
    u64 m_oldUid = 0;
    u32 m_resentCount = 0;  ///< Of the old publisher; only logged.
    u32 m_uplinkBw = 0;
    u32 m_rttLimitMs = 0;
    u32 m_codeRate = 0;
    u64 m_ownSeq = 0;  ///< The newest slice from the CDN; 0 for none.
    bool m_mayCompete = false;
    std::set<u64> m_excluded;
    u32 m_now = 0;
};

/// Picks the publisher of one sub-stream: it sorts out the candidates that cannot serve, takes the
/// one with the least delay and loss, and prefers the CDN when even that one is poor.
/// Transport thread only.
class PublisherSelector {
public:
    /// The score must stay until the candidate is removed. A known uid is left as it is.
    void addCandidate(u64 uid, const PeerScore& peerScore);
    void removeCandidate(u64 uid) { m_candidates.erase(uid); }
    PublisherCandidate* findCandidate(u64 uid);
    void checkFailedTimeouts(u32 ssid, u32 now);

    /// Nothing when neither a peer nor the CDN is usable.
    std::optional<u64> selectPublisher(const SelectionRequest& request) const;
    /// Whether the new publisher is better by enough to be worth the change.
    bool shouldSwitch(u64 newUid, u64 currentUid) const;

private:
    std::map<u64, PublisherCandidate> m_candidates;
};

}  // namespace VXMediaTrans
