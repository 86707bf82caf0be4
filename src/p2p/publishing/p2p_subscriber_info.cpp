/*
 * Keeps one tracker for each peer, with the state and stamp of every sub-stream it takes and the
 * time it was last heard of. A pair of peer and sub-stream enters through add() and leaves through
 * remove(), which checkTimeouts() also uses, so a tracker never stays behind empty. Two clocks run
 * apart: the stamp of a sub-stream ages a request, while the stamp of the tracker ages the peer.
 * Uplink bandwidths are not stored but read from the PeerNodeManager at each question.
 */
#include "p2p/publishing/p2p_subscriber_info.h"

#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/sequence.h"
#include "p2p/nodes/peer_node_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kTimeoutMs = 10000;

}  // namespace

// A second call for the same pair overwrites status and stamp, so a request can be turned into a
// confirmed subscription this way. Its age then counts from that call.
void P2PSubscriberInfo::add(u64 uid, u32 ssid, Status status, u32 now) {
    SubscribingTracker& tracker = m_subscribers[uid];
    tracker.m_lastStamp = now;
    tracker.m_subStreams[ssid] = {status, now};
}

bool P2PSubscriberInfo::remove(u64 uid, u32 ssid) {
    SubscribingTracker* tracker = findValue(m_subscribers, uid);
    if (tracker == nullptr || tracker->m_subStreams.erase(ssid) == 0) {
        return false;
    }
    // pickSubStreamOf() dereferences the first sub-stream unchecked, so a tracker must go with its
    // last one.
    if (tracker->m_subStreams.empty()) {
        m_subscribers.erase(uid);
    }
    return true;
}

// Refreshes the peer only, not its requests: a lively peer's unanswered request still times out.
// An unknown peer is ignored, as creating a tracker here would leave it empty.
void P2PSubscriberInfo::touch(u64 uid, u32 now) {
    if (SubscribingTracker* tracker = findValue(m_subscribers, uid)) {
        tracker->m_lastStamp = now;
    }
}

void P2PSubscriberInfo::checkTimeouts(u32 now) {
    // Walks a copy of the list, because remove() erases from the maps. The at() calls hold, since
    // each pair occurs once and only the current one is erased.
    for (const auto [uid, ssid] : getSubscriptions()) {
        const auto state = m_subscribers.at(uid).m_subStreams.at(ssid);
        // The unsigned difference survives the wrap of the clock: stamp 0xFFFFFC18 and now 9000
        // give 10000, a timeout. `now` must not lie before the stamp, or the difference becomes
        // huge.
        if (state.m_status == Status::kSubscribing && now - state.m_stamp >= kTimeoutMs) {
            logMessage(kLogInfo, "%s uid %lld subscribing %u timeout", LogTag::kP2p,
                       static_cast<i64>(uid), ssid);
            remove(uid, ssid);
        }
    }
}

bool P2PSubscriberInfo::isSubscribing(u64 uid, u32 ssid) const {
    const SubscribingTracker* tracker = findValue(m_subscribers, uid);
    const auto* state = tracker != nullptr ? findValue(tracker->m_subStreams, ssid) : nullptr;
    return state != nullptr && state->m_status == Status::kSubscribing;
}

// Counts pairs, not peers: one peer with three sub-streams counts as three, and unconfirmed
// requests count too.
u32 P2PSubscriberInfo::getTotalSubStreamNum() const {
    return static_cast<u32>(getSubscriptions().size());
}

std::vector<P2PSubscriberInfo::Subscription> P2PSubscriberInfo::getSubscriptions() const {
    std::vector<Subscription> subscriptions;
    for (const auto& [uid, tracker] : m_subscribers) {
        for (const auto& [ssid, state] : tracker.m_subStreams) {
            subscriptions.push_back({uid, ssid});
        }
    }
    return subscriptions;
}

// Only lists the peers; the caller has to remove them.
std::vector<u64> P2PSubscriberInfo::collectIdle(u32 now) const {
    std::vector<u64> idle;
    for (const auto& [uid, tracker] : m_subscribers) {
        if (now - tracker.m_lastStamp >= kTimeoutMs) {
            idle.push_back(uid);
        }
    }
    return idle;
}

u32 P2PSubscriberInfo::getSubscriberMinUplinkBw(u32 limit, const PeerNodeManager& nodes) const {
    if (getTotalSubStreamNum() < limit) {
        return 0;
    }
    const std::optional<u64> worst = selectWorstSubscriberByBw(nodes);
    // The node exists, since the selection has just found it. Without a candidate, as with a limit
    // of 0 and no subscribers, the answer is kClosedBwBar.
    return worst ? nodes.getNode(*worst)->m_uplinkBw : kClosedBwBar;
}

// A subscriber without a node is logged and passed over, so it can't be chosen. On equal bandwidth
// the lowest uid wins.
std::optional<u64> P2PSubscriberInfo::selectWorstSubscriberByBw(
    const PeerNodeManager& nodes) const {
    const PeerNode* worst = nullptr;
    for (const auto& [uid, tracker] : m_subscribers) {
        const PeerNode* node = nodes.getNode(uid);
        if (node == nullptr) {
            logMessage(kLogInfo, "%s !!!bug in func %s %llu", LogTag::kP2p,
                       "VXMediaTrans::P2PSubscriberInfo::selectWorstSubscriberByBw", uid);
        } else if (worst == nullptr || node->m_uplinkBw < worst->m_uplinkBw) {
            worst = node;
        }
    }
    return worst != nullptr ? std::optional(worst->m_uid) : std::nullopt;
}

// With sub-stream 1 confirmed at 3000 and 2 at 5000 it gives 1; were 2 still unconfirmed, it would
// give 2 at once.
std::optional<u32> P2PSubscriberInfo::pickSubStreamOf(u64 uid) const {
    const SubscribingTracker* tracker = findValue(m_subscribers, uid);
    if (tracker == nullptr) {
        return std::nullopt;
    }
    auto oldest = tracker->m_subStreams.begin();
    for (auto entry = oldest; entry != tracker->m_subStreams.end(); ++entry) {
        if (entry->second.m_status == Status::kSubscribing) {
            return entry->first;
        }
        if (seqNewer(oldest->second.m_stamp, entry->second.m_stamp)) {
            oldest = entry;
        }
    }
    return oldest->first;
}

void P2PSubscriberInfo::dump(const PeerNodeManager& nodes) const {
    for (const auto& [uid, tracker] : m_subscribers) {
        const PeerNode* node = nodes.getNode(uid);
        logMessage(kLogInfo, "%s uid %llu, subscribed %u subStream, uplinkBw %u", LogTag::kP2p, uid,
                   static_cast<u32>(tracker.m_subStreams.size()),
                   node != nullptr ? node->m_uplinkBw : 0);
    }
}

}  // namespace VXMediaTrans
