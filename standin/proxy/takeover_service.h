#pragma once

#include <map>
#include <set>
#include <tuple>
#include <utility>

#include "protocol/messages/video_stream.h"
#include "standin/proxy/media_proxy.h"

namespace VXMediaTrans::standin {

/// Tells a presenter whose stream another has taken: when a presenter's session of a name comes on
/// while a presenter of an earlier session of the name still has its link and its stream, that
/// one's stream is refused, as a proxy refuses a stream that it will not take. A presenter that
/// comes back after its own program died begins a session of its own too, but its login has ended
/// its link's earlier sessions, whether or not the proxy still holds the old connection
/// (LinkService), so nobody is told; nor is one that has stopped its stream. A presenter of a taken
/// session that speaks up later, as after its link broke for a time, is told when its notice
/// comes.
class TakeoverService final : public ProxyService {
public:
    /// The status of the refusal.
    static constexpr u32 kTakenByAnother = 409;

    explicit TakeoverService(MediaProxy& proxy);

    void onDisconnected(const Peer& peer) override;

private:
    /// What the ids of all sessions of one name share.
    using NameKey = std::tuple<u8, u64>;

    static NameKey keyOf(const StreamGroupId& groupId) { return {groupId.m_appId, groupId.m_sid}; }

    void onNotice(const Peer& peer, const PNotifyCurrentStream4& notice);
    /// Whether the client publishes a session of the name other than the latest, and has not
    /// stopped it: its stream is among those on now.
    bool presentsEarlierSession(const ProxyClient& client, const NameKey& key,
                                const std::set<StreamGroupId>& onNow) const;
    /// Once for each of the client's TCP channels.
    void tell(const ProxyClient& client, const NameKey& key);

    MediaProxy& m_proxy;
    /// The start stamp of the latest session of each name.
    std::map<NameKey, u32> m_latest;
    /// Those of every session of the name, that a late notice of one starts nothing.
    std::map<NameKey, std::set<u32>> m_startsSeen;
    /// The TCP channels that have been told, by name.
    std::set<std::pair<Peer, NameKey>> m_told;
};

}  // namespace VXMediaTrans::standin
