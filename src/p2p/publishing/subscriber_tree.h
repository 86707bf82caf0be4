#pragma once

#include <map>
#include <set>

#include "p2p/sub_stream.h"

namespace VXMediaTrans {

/// The viewers that depend on us for one sub-stream: our direct subscribers, and the members that
/// each reports below itself. None of them may become our publisher. Transport thread only.
class SubscriberTree {
public:
    /// `members` includes the subscriber. False when it is one already.
    bool addSubscriber(u64 uid, std::set<u64> members, SeqsByStream heldSeqs);
    /// Keeps a request while the proxy checks it for a cycle; addSubscriberNew() then accepts it.
    void addSubscribing(u64 uid, SeqsByStream heldSeqs);
    bool addSubscriberNew(u64 uid);
    /// False when it was no direct subscriber.
    bool removeSubscriber(u64 uid, u32 now);
    bool replaceMembers(u64 uid, std::set<u64> members, u32 now);
    void clearSubscriberSeqs();
    /// Once a second.
    void expire(u32 now);

    bool isSubscriber(u64 uid) const { return m_subscribers.contains(uid); }
    u32 getSubscriberCount() const { return static_cast<u32>(m_subscribers.size()); }
    std::set<u64> getSubscribers() const;
    std::set<u64> getMembers() const;
    /// The members, and those that were members within the last 20 s.
    std::set<u64> getAllKnown() const;
    /// What the subscriber held when it subscribed.
    SeqsByStream getHeldSeqs(u64 uid) const;
    /// The direct subscribers that lack the slice; with `force`, all.
    std::set<u64> collectReceivers(u64 streamId, u64 seq, bool force) const;

private:
    struct StreamInfo {
        bool needs(u64 streamId, u64 seq) const;

        SeqsByStream m_seqs;
        std::set<u64> m_members;
    };

    std::map<u64, StreamInfo> m_subscribers;
    std::map<u64, SeqsByStream> m_subscribing;
    std::map<u64, u32> m_recentlyRemoved;  ///< When each left.
};

}  // namespace VXMediaTrans
