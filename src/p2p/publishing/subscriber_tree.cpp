/*
 * Tracks viewers through three maps: requests waiting for approval, direct subscribers with their
 * members, and members that recently left. addSubscriberNew() moves a request from the first to
 * the second, and removeSubscriber() moves all members from the second to the third, where
 * expire() later drops them. The held seqs travel along with a request and then decide which
 * slices collectReceivers() offers.
 */
#include "p2p/publishing/subscriber_tree.h"

#include "foundation/log.h"
#include "foundation/map_lookup.h"

namespace VXMediaTrans {
namespace {

/// Time enough for the news of a move to travel through the tree.
constexpr u32 kRememberRemovedMs = 20000;

}  // namespace

// A stream without an entry needs every slice. With 50 held, 50 is not needed but 51 is. The mark
// does not advance as slices are sent.
bool SubscriberTree::StreamInfo::needs(u64 streamId, u64 seq) const {
    const u64 heldSeq = valueOr(m_seqs, streamId, kNoSliceSeq);
    return heldSeq == kNoSliceSeq || seq > heldSeq;
}

// An existing subscriber keeps its old members and seqs; use replaceMembers() to change them.
bool SubscriberTree::addSubscriber(u64 uid, std::set<u64> members, SeqsByStream heldSeqs) {
    return m_subscribers.try_emplace(uid, StreamInfo{std::move(heldSeqs), std::move(members)})
        .second;
}

void SubscriberTree::addSubscribing(u64 uid, SeqsByStream heldSeqs) {
    m_subscribing[uid] = std::move(heldSeqs);
}

bool SubscriberTree::addSubscriberNew(u64 uid) {
    if (isSubscriber(uid)) {
        return false;
    }
    auto request = m_subscribing.extract(uid);
    if (request.empty()) {
        logMessage(kLogInfo, "%s !!!bug in func %s %llu", LogTag::kP2p,
                   "VXMediaTrans::StreamInfo::addSubscriberNew", uid);
        return false;
    }
    // Starts with itself as its only member; replaceMembers() adds those below it.
    return addSubscriber(uid, {uid}, std::move(request.mapped()));
}

bool SubscriberTree::removeSubscriber(u64 uid, u32 now) {
    // A waiting request goes too, even when the result is false.
    m_subscribing.erase(uid);
    const auto subscriber = m_subscribers.extract(uid);
    if (subscriber.empty()) {
        return false;
    }
    // The whole branch is remembered, not just the subscriber, since its members may still depend
    // on us for a while.
    for (const u64 member : subscriber.mapped().m_members) {
        m_recentlyRemoved[member] = now;
    }
    return true;
}

bool SubscriberTree::replaceMembers(u64 uid, std::set<u64> members, u32 now) {
    // Copied first, because the removal destroys them. Going from members 7, 8, 9 to 7, 8 leaves 9
    // in getAllKnown() until it expires.
    SeqsByStream heldSeqs = getHeldSeqs(uid);
    return removeSubscriber(uid, now) &&
           addSubscriber(uid, std::move(members), std::move(heldSeqs));
}

// Without marks needs() is true for any slice, so every subscriber receives again.
void SubscriberTree::clearSubscriberSeqs() {
    for (auto& [uid, subscriber] : m_subscribers) {
        subscriber.m_seqs.clear();
    }
}

void SubscriberTree::expire(u32 now) {
    std::erase_if(m_recentlyRemoved,
                  [now](const auto& entry) { return now - entry.second >= kRememberRemovedMs; });
}

std::set<u64> SubscriberTree::getSubscribers() const {
    // `force` skips the check of the slice, so the two zeros have no effect.
    return collectReceivers(0, 0, true);
}

std::set<u64> SubscriberTree::getMembers() const {
    std::set<u64> members;
    for (const auto& [uid, subscriber] : m_subscribers) {
        members.insert(subscriber.m_members.begin(), subscriber.m_members.end());
    }
    return members;
}

// A member that left and came back is in both maps; the set merges them.
std::set<u64> SubscriberTree::getAllKnown() const {
    std::set<u64> known = getMembers();
    for (const auto& [uid, stamp] : m_recentlyRemoved) {
        known.insert(uid);
    }
    return known;
}

SeqsByStream SubscriberTree::getHeldSeqs(u64 uid) const {
    const StreamInfo* subscriber = findValue(m_subscribers, uid);
    return subscriber != nullptr ? subscriber->m_seqs : SeqsByStream();
}

// Names direct subscribers only, not the members below them.
std::set<u64> SubscriberTree::collectReceivers(u64 streamId, u64 seq, bool force) const {
    std::set<u64> receivers;
    for (const auto& [uid, subscriber] : m_subscribers) {
        if (force || subscriber.needs(streamId, seq)) {
            receivers.insert(uid);
        }
    }
    return receivers;
}

}  // namespace VXMediaTrans
