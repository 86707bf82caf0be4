#pragma once

#include "protocol/messages/link_statics.h"
#include "protocol/messages/video_link.h"
#include "standin/proxy/media_proxy.h"

namespace VXMediaTrans::standin {

/// Keeps clients' links: logins, the UDP test, pings, leaving, and the stream group ids of clients
/// that have no proxy list. A presenter's group ids come from the service's allocation; an
/// audience's are those under which presenters publish the stream now, or that the proxy keeps for
/// a presenter whose link has gone (relay_service.h), or before one came, those that the service
/// allocates to the name (none when the service itself asks, stream_directory.h).
/// A TCP leave ends a client's groups; a UDP leave, which a client sends when it closes its UDP
/// channel, moves them to TCP until it logs in on UDP again from another address. A client's UDP
/// ping names its user and link, so the proxy follows a client whose UDP comes from a new address,
/// as behind a NAT that maps it anew.
class LinkService final : public ProxyService {
public:
    explicit LinkService(MediaProxy& proxy);

    void onDisconnected(const Peer& peer) override { m_uplinkCounts.erase(peer); }

    /// Unless 0, every login is refused with this code.
    std::atomic<u8> m_rejectCode{0};
    /// While set, a client's count of the datagrams it sent is answered with how many of those
    /// since its previous count arrived, as a real proxy answers it.
    std::atomic<bool> m_countsUplink{false};

private:
    void onLogin(const Peer& peer, const PLoginVideoProxyUniformly& login);
    void admit(const Peer& peer, const PLoginVideoProxyUniformly& login);
    /// A presenter's login in a session of a name ends the link's earlier sessions of that name,
    /// whether it comes on the link's connection or on a new one while the proxy still holds the
    /// old: their groups are no longer the link's, so the takeover check does not count them as
    /// another presenter's, the audience fetch no longer names them, and their streams end as
    /// those of a presenter that came back in a session of its own.
    static void endEarlierSessions(ProxyClient& client, const std::vector<StreamGroupId>& loggedIn);
    void onTest(const Peer& peer, const PVideoProxyTest3& test);
    void onPing(const Peer& peer, const PVideoProxyPing3& ping);
    /// Moves the UDP of the ping's link, logged in on both channels, to where the ping came from,
    /// unless that is another host than the link's TCP, the ping is older than the newest from the
    /// link's UDP address or the link has left its UDP channel. False when the ping's link is not,
    /// or no longer, at that address.
    bool followUdp(const Peer& peer, const PVideoProxyPing3& ping);
    /// The client of the user's link, whichever address it speaks from; null when it never logged
    /// in.
    ProxyClient* findLink(u64 uid, u8 linkId);
    void onTcpLeave(const Peer& peer, const LeaveVideoProxy3& leave);
    void onUdpLeave(const Peer& peer, const LeaveVideoProxy3& leave);
    void onUplinkSendCount(const Peer& peer, const PNotifyUplinkSendCount4& notice);
    template <typename Answer, typename Fetch>
    void onFetch(const Peer& peer, const Fetch& fetch);
    void onAudienceFetch(const Peer& peer, const PFetchAudienceStreamGroupId& fetch);

    /// A client's previous count, and the datagrams that had come from it by then.
    struct UplinkCount {
        u32 sent = 0;
        u64 received = 0;
    };

    MediaProxy& m_proxy;
    std::map<Peer, UplinkCount> m_uplinkCounts;  ///< By the client's TCP channel.
};

}  // namespace VXMediaTrans::standin
