#pragma once

#include <map>
#include <optional>
#include <vector>

#include "p2p/sub_stream.h"

namespace VXMediaTrans {

class PeerNodeManager;

/// The peers that take sub-streams from us, by peer. It says how good a newcomer's uplink must be,
/// and who goes when ours is full. Transport thread only.
class P2PSubscriberInfo {
public:
    enum class Status : u8 {
        kSubscribing = 1,  ///< The proxy is checking the request.
        kSubscribed = 2,
    };
    struct Subscription {
        u64 m_uid = 0;
        u32 m_ssid = 0;
    };

    void add(u64 uid, u32 ssid, Status status, u32 now);
    bool remove(u64 uid, u32 ssid);
    void clear() { m_subscribers.clear(); }
    /// The subscriber has shown that it is alive.
    void touch(u64 uid, u32 now);
    /// Drops the requests that the proxy has not answered in ten seconds.
    void checkTimeouts(u32 now);

    bool contains(u64 uid) const { return m_subscribers.contains(uid); }
    bool isSubscribing(u64 uid, u32 ssid) const;
    u32 getTotalSubStreamNum() const;
    std::vector<Subscription> getSubscriptions() const;
    /// Those not heard of for ten seconds.
    std::vector<u64> collectIdle(u32 now) const;

    /// 0 while fewer than `limit` sub-streams are served, else the lowest uplink of a subscriber.
    u32 getSubscriberMinUplinkBw(u32 limit, const PeerNodeManager& nodes) const;
    /// The subscriber with the lowest uplink bandwidth.
    std::optional<u64> selectWorstSubscriberByBw(const PeerNodeManager& nodes) const;
    /// The sub-stream to take from a subscriber first: an unconfirmed one, else the oldest.
    std::optional<u32> pickSubStreamOf(u64 uid) const;
    void dump(const PeerNodeManager& nodes) const;

private:
    struct SubscribingTracker {
        struct State {
            Status m_status;
            u32 m_stamp;
        };

        std::map<u32, State> m_subStreams;  ///< Never empty.
        u32 m_lastStamp = 0;
    };

    std::map<u64, SubscribingTracker> m_subscribers;
};

}  // namespace VXMediaTrans
