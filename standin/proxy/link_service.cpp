/*
 * Answers the clients' link messages and keeps the proxy's client list in step with them. A login
 * creates or updates an entry through admit(), a ping may move its UDP address through
 * followUdp(), and leaves take groups off the link or off UDP. The fetches then answer from that
 * list, from the groups that RelayService keeps, or from the allocation. The handlers run under
 * the proxy's lock, so nothing here locks; the public settings are atomic because other threads
 * may change them.
 */
#include "standin/proxy/link_service.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include "foundation/sequence.h"
#include "foundation/text/time_text.h"
#include "standin/proxy/proxy_list.h"
#include "standin/proxy/relay_service.h"
#include "standin/proxy/stream_directory.h"

namespace VXMediaTrans::standin {
namespace {

// A non-zero fast access interval marks a viewer's login; admit() files its groups under watched
// instead of published.
bool isViewers(const PLoginVideoProxyUniformly& login) {
    return login.m_fastAccessInterval != 0;
}

}  // namespace

LinkService::LinkService(MediaProxy& proxy) : m_proxy(proxy) {
    proxy.on<PLoginVideoProxyUniformly>(std::bind_front(&LinkService::onLogin, this));
    proxy.on<PVideoProxyTest3>(std::bind_front(&LinkService::onTest, this));
    proxy.on<PVideoProxyPing3>(std::bind_front(&LinkService::onPing, this));
    // Both leaves share one message type, so the URI, not the channel it came by, tells which
    // channel is being left.
    proxy.on<LeaveVideoProxy3>(std::bind_front(&LinkService::onTcpLeave, this),
                               LeaveVideoProxy3::kTcpUri);
    proxy.on<LeaveVideoProxy3>(std::bind_front(&LinkService::onUdpLeave, this),
                               LeaveVideoProxy3::kUdpUri);
    proxy.on<PNotifyUplinkSendCount4>(std::bind_front(&LinkService::onUplinkSendCount, this));
    proxy.on<PFetchAnchorStreamGroupId>([this](const Peer& peer, const auto& fetch) {
        onFetch<PFetchAnchorStreamGroupIdRes>(peer, fetch);
    });
    proxy.on<PFetchAudienceStreamGroupId>(std::bind_front(&LinkService::onAudienceFetch, this));
}

void LinkService::onLogin(const Peer& peer, const PLoginVideoProxyUniformly& login) {
    PLoginVideoProxyUniformlyRes answer;
    answer.m_streamGroupIds.insert(login.m_streamGroupIds.begin(), login.m_streamGroupIds.end());
    answer.m_uid = login.m_uid;
    answer.m_wanIp = peer.address.ip;
    answer.m_wanPort = peer.address.port;
    answer.m_reject = m_rejectCode;
    answer.m_fastAccess = isViewers(login) ? 1 : 0;
    // Tests the copy in the answer, not the atomic again, so that the answer and the admission
    // agree even if another thread changes the code meanwhile. A refused login leaves the client
    // list untouched.
    if (answer.m_reject == 0) {
        admit(peer, login);
    }
    m_proxy.send(peer, answer);
}

void LinkService::admit(const Peer& peer, const PLoginVideoProxyUniformly& login) {
    // Looked up by user and link, not by address, so that the TCP and the UDP login of a link
    // share one entry.
    ProxyClient* client = findLink(login.m_uid, login.m_linkId);
    if (client == nullptr) {
        client = &m_proxy.clients().emplace_back();
        client->uid = login.m_uid;
        client->linkId = login.m_linkId;
    }
    // An empty tcp differs from any peer, so a link's first TCP login also clears a UDP address
    // that logged in before it. The published and watched groups stay.
    if (peer.isTcp() && client->tcp != peer) {
        // A new connection of the link begins a session of its own.
        client->udp.reset();
        client->offUdp.clear();
        client->leftUdp.reset();
        client->udpPingStamp.reset();
    }
    if (!peer.isTcp() && client->leftUdp == peer) {
        return;  // sent before the leave, from a channel that the client has closed since
    }
    (peer.isTcp() ? client->tcp : client->udp) = peer;
    if (!isViewers(login)) {
        endEarlierSessions(*client, login.m_streamGroupIds);
    }
    std::set<StreamGroupId>& groups = isViewers(login) ? client->watched : client->published;
    // Groups add up over logins; a login that names fewer of them removes none by that alone.
    groups.insert(login.m_streamGroupIds.begin(), login.m_streamGroupIds.end());
    if (!peer.isTcp()) {
        for (const StreamGroupId& groupId : login.m_streamGroupIds) {
            // Only the groups named here return to UDP; others taken off it stay on TCP.
            client->offUdp.erase(groupId);
        }
    }
}

void LinkService::endEarlierSessions(ProxyClient& client,
                                     const std::vector<StreamGroupId>& loggedIn) {
    // With app 1, sid 5, start 100 published, a login with start 200 for the same app and sid
    // removes it; another sid stays. Any different start time counts, not just a later one.
    std::erase_if(client.published, [&loggedIn](const StreamGroupId& published) {
        return std::ranges::any_of(loggedIn, [&published](const StreamGroupId& groupId) {
            return groupId.m_appId == published.m_appId && groupId.m_sid == published.m_sid &&
                   groupId.m_startTs != published.m_startTs;
        });
    });
}

void LinkService::onTest(const Peer& peer, const PVideoProxyTest3& test) {
    // Echoes the test's own fields under the answer's URI, and needs no login.
    m_proxy.send(peer, PVideoProxyTestRes::kUri, test);
}

void LinkService::onPing(const Peer& peer, const PVideoProxyPing3& ping) {
    const u64 nowMs = unixTimeMs();
    PVideoProxyPingRes4 answer;
    answer.m_stampc = ping.m_stamp;
    answer.m_stamps = static_cast<u32>(nowMs / 1000);
    // Keeps the low 32 bits, which wrap about every 49.7 days: 1700000000123 ms gives 1700000000
    // in m_stamps and 3487918203 here.
    answer.m_stampMs = static_cast<u32>(nowMs);
    answer.m_wanIp = peer.address.ip;
    answer.m_wanPort = peer.address.port;
    // A TCP ping is judged by the address it came from, a UDP ping by the link it names. An
    // unknown sender is still answered, with kPeerNotLogin.
    if (peer.isTcp()) {
        if (m_proxy.findClient(peer) == nullptr) {
            answer.m_peerType = PVideoProxyPingRes4::kPeerNotLogin;
        }
    } else if (!followUdp(peer, ping)) {
        answer.m_peerType = PVideoProxyPingRes4::kPeerNotLogin;
    }
    m_proxy.send(peer, answer);
}

bool LinkService::followUdp(const Peer& peer, const PVideoProxyPing3& ping) {
    ProxyClient* client = findLink(ping.m_uid, ping.m_linkId);
    // Without a UDP address the link has not logged in on UDP, or has made a new TCP connection
    // since; a ping does not replace that login.
    if (client == nullptr || !client->udp) {
        return false;
    }
    const bool isNewer = !client->udpPingStamp || seqNewer(ping.m_stamp, *client->udpPingStamp);
    if (client->udp == peer) {
        // A ping that was overtaken on the way still counts as logged in, but must not set the
        // stamp back.
        if (isNewer) {
            client->udpPingStamp = ping.m_stamp;
        }
        return true;
    }
    // A ping names its link but proves nothing, so the link follows it only within the host that
    // its TCP comes from: a NAT that maps the link anew keeps the address and changes the port.
    // A link that has left its UDP channel comes back on UDP by a login, not by a ping.
    if (!client->tcp || peer.address.ip != client->tcp->address.ip ||
        client->leftUdp == client->udp || client->leftUdp == peer || !isNewer) {
        return false;
    }
    // Storing the stamp with the address stops late pings from moving the link back: after a move
    // from port 5000 to 6000 at stamp 950, one from port 5000 stamped 940 is refused.
    client->udp = peer;
    client->udpPingStamp = ping.m_stamp;
    return true;
}

// The pointer leads into the proxy's vector of clients, so it must not be kept once clients are
// added or removed.
ProxyClient* LinkService::findLink(u64 uid, u8 linkId) {
    const auto found = std::ranges::find_if(m_proxy.clients(), [uid, linkId](const auto& client) {
        return client.uid == uid && client.linkId == linkId;
    });
    return found == m_proxy.clients().end() ? nullptr : &*found;
}

void LinkService::onTcpLeave(const Peer& peer, const LeaveVideoProxy3& leave) {
    if (ProxyClient* client = m_proxy.findClient(peer)) {
        // The message does not say whether a group was published or watched, so it is erased from
        // each set. The client itself stays logged in.
        for (const StreamGroupId& groupId : leave.m_streamGroupIds) {
            client->published.erase(groupId);
            client->watched.erase(groupId);
            client->offUdp.erase(groupId);
        }
    }
}

void LinkService::onUdpLeave(const Peer& peer, const LeaveVideoProxy3& leave) {
    if (ProxyClient* client = m_proxy.findClient(peer)) {
        client->offUdp.insert(leave.m_streamGroupIds.begin(), leave.m_streamGroupIds.end());
        // The leave may come over TCP, hence the client's UDP address and not the peer. That
        // address also stays in udp, so the client is still recognised there, while mediaPeer()
        // avoids it.
        client->leftUdp = client->udp;
    }
}

void LinkService::onUplinkSendCount(const Peer& peer, const PNotifyUplinkSendCount4& notice) {
    const ProxyClient* client = m_proxy.findClient(peer);
    // The count concerns UDP, but it is kept under the TCP peer, whose disconnection erases it.
    if (!m_countsUplink || client == nullptr || !client->udp || !client->tcp) {
        return;
    }
    PResponceUplinkRecvCount4 answer;
    answer.m_streamGroupIds = notice.m_streamGroupIds;
    answer.m_uid = notice.m_uid;
    answer.m_counter = notice.m_counter;
    const UplinkCount now{notice.m_sendCount, client->udpFramesReceived};
    const auto [previous, isFirst] = m_uplinkCounts.try_emplace(*client->tcp, now);
    // The first count has nothing to be compared with; it is stored as the base for the next.
    if (isFirst) {
        answer.m_cycleSent = PResponceUplinkRecvCount4::kNoCount;
    } else {
        answer.m_cycleSent = now.sent - previous->second.sent;
        // From 1000 sent and 990 received to 1100 and 1085, the cycle is 100 sent and 95 received.
        // The cap is needed because udpFramesReceived counts datagrams of every kind, so it can
        // grow by more than the client's count.
        answer.m_cycleRecv = static_cast<u32>(
            std::min<u64>(now.received - previous->second.received, answer.m_cycleSent));
        previous->second = now;
    }
    m_proxy.send(peer, answer);
}

template <typename Answer, typename Fetch>
void LinkService::onFetch(const Peer& peer, const Fetch& fetch) {
    Answer answer;
    answer.m_uid = fetch.m_uid;
    answer.m_appId = fetch.m_appId;
    for (const auto& [name, wishes] : fetch.m_streams) {
        // Uses the allocation alone, whether or not anyone publishes the name yet.
        const std::vector<StreamGroupId> groupIds = groupIdsOf({fetch.m_appId, name});
        answer.m_streamName2StreamIdsMap[name] = {groupIds.begin(), groupIds.end()};
    }
    m_proxy.send(peer, answer);
}

void LinkService::onAudienceFetch(const Peer& peer, const PFetchAudienceStreamGroupId& fetch) {
    PFetchAudienceStreamGroupIdRes answer;
    answer.m_uid = fetch.m_uid;
    answer.m_appId = fetch.m_appId;
    for (const auto& [name, wishes] : fetch.m_streams) {
        // Creates the entry at once, so a name without any group is still answered, with an empty
        // set. Groups of several clients merge here, and each later source is tried only while the
        // set is empty.
        std::set<StreamGroupId>& groupIds = answer.m_streamName2StreamIdsMap[name];
        for (const ProxyClient& client : m_proxy.clients()) {
            std::ranges::copy_if(client.published, std::inserter(groupIds, groupIds.end()),
                                 [&](const StreamGroupId& groupId) {
                                     return isGroupOf(groupId, fetch.m_appId, name);
                                 });
        }
        // A presenter whose link has gone still has its streams until the link's time-out.
        if (groupIds.empty()) {
            groupIds = m_proxy.service<RelayService>().keptGroupsOf(fetch.m_appId, name);
        }
        if (groupIds.empty() && fetch.m_useCase != kPublishedGroupsUseCase) {
            const std::vector<StreamGroupId> allocated = groupIdsOf({fetch.m_appId, name});
            groupIds.insert(allocated.begin(), allocated.end());
        }
    }
    m_proxy.send(peer, answer);
}

}  // namespace VXMediaTrans::standin
