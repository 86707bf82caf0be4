/*
 * Keeps an audience of viewers for each CDN group and answers their requests from it. Registering
 * puts a viewer in, pings refresh its figures, and unregistering or losing its TCP connection
 * takes it out. Node lists and relayed messages draw on those entries, so a viewer can be found by
 * others only while it is registered. Subscriptions are answered from the request alone.
 */
#include "standin/proxy/cdn_service.h"

#include <functional>

#include "foundation/map_lookup.h"
#include "foundation/text/time_text.h"

namespace VXMediaTrans::standin {
namespace {

constexpr u8 kSubStreamCount = 16;
// Three windows of 9 that start 4 apart span 4 + 4 + 9 = 17 indexes, enough for all 16.
constexpr u32 kFixedPerViewer = 9;
constexpr u32 kOffsetPerViewer = 4;

/// Any three viewers that register in a row have every sub-stream among them.
std::vector<u8> fixedSubStreamsOf(std::size_t viewerIndex) {
    std::vector<u8> indexes;
    for (u32 step = 0; step < kFixedPerViewer; ++step) {
        // Viewer 0 gets 0 to 8, viewer 1 gets 4 to 12, and viewer 2 gets 8 to 15 and then 0.
        // Viewer 4 starts at 0 again.
        indexes.push_back(
            static_cast<u8>((viewerIndex * kOffsetPerViewer + step) % kSubStreamCount));
    }
    return indexes;
}

}  // namespace

CdnService::CdnService(MediaProxy& proxy) : m_proxy(proxy) {
    using Relayed = PCdnP2PNodePunchThroughProxy;
    proxy.on<PCdnP2PUserRegister>(std::bind_front(&CdnService::onRegister, this));
    proxy.on<PCdnP2PUserUnregister>([this](const Peer&, const PCdnP2PUserUnregister& request) {
        audienceOf(request.m_cdnGroupId).erase(request.m_uid);
    });
    proxy.on<PCdnProxyPing>(std::bind_front(&CdnService::onPing, this));
    proxy.on<PCdnP2PGetNodes>(std::bind_front(&CdnService::onGetNodes, this));
    // One message type travels under two URIs, so each handler captures its own and the message is
    // passed on under the URI it came with.
    for (const u32 uri : {Relayed::kUri, Relayed::kPingUri}) {
        proxy.on<Relayed>([this, uri](const Peer&, const Relayed& message) { relay(uri, message); },
                          uri);
    }
    proxy.on<PCDNP2PSubscribeReq>(std::bind_front(&CdnService::onSubscribe, this));
    proxy.on<PCDNP2PCompeteSubscribeReq>(std::bind_front(&CdnService::onCompete, this));
}

void CdnService::onDisconnected(const Peer& peer) {
    for (auto& [group, audience] : m_audiences) {
        // Compares the connection, not the uid: a viewer that has registered again over a newer
        // connection stays when the old one ends.
        std::erase_if(audience, [&peer](const auto& entry) { return entry.second.tcp == peer; });
    }
}

void CdnService::onRegister(const Peer& peer, const PCdnP2PUserRegister& request) {
    PCdnP2PUserRegisterRes answer;
    answer.m_cdnGroupId = request.m_cdnGroupId;
    answer.m_uid = request.m_uid;
    answer.m_result = m_registerResult;
    answer.m_wanIp = peer.address.ip;
    answer.m_wanPort = request.m_localPort;  // nothing translates addresses on loopback
    answer.m_subStreamCount = request.m_maxSubStreamCount;
    answer.m_appId = request.m_appId;
    // A client that names no sub-stream count gets 16 and a fixed share of them; otherwise its own
    // number is returned with no fixed share.
    if (request.m_maxSubStreamCount == 0) {
        answer.m_subStreamCount = kSubStreamCount;
        // The size is read before the viewer is added, so the first one in a group has index 0.
        answer.m_fixedCdnStreams = fixedSubStreamsOf(audienceOf(request.m_cdnGroupId).size());
    }
    // A nonzero result keeps the viewer out of the audience, but the refusal is still sent.
    if (answer.m_result == 0) {
        // Registering again reuses the entry, so the figures from earlier pings survive while the
        // addresses are replaced.
        Viewer& viewer = audienceOf(request.m_cdnGroupId)[request.m_uid];
        viewer.tcp = peer;
        viewer.node.m_uid = request.m_uid;
        viewer.node.m_wanIp = answer.m_wanIp;
        viewer.node.m_wanPort = answer.m_wanPort;
        viewer.node.m_lanIps = request.m_localIps;
        viewer.node.m_lanPort = request.m_localPort;
    }
    // With answers switched off the viewer has still been added, and others can find it.
    if (m_answersRegisters) {
        m_proxy.send(peer, answer);
    }
}

void CdnService::onPing(const Peer& peer, const PCdnProxyPing& ping) {
    // A ping from a viewer that is not registered changes nothing here but is answered all the
    // same.
    if (Viewer* viewer = findValue(audienceOf(ping.m_cdnGroupId), ping.m_uid)) {
        viewer->node.m_nodeCount = ping.m_peers;
        viewer->node.m_punched = ping.m_punched;
        viewer->node.m_uplinkBw = ping.m_uplinkBw;
    }
    PCdnProxyPingRes answer;
    answer.m_appId = ping.m_appId;
    answer.m_clientTime = ping.m_stampc;
    answer.m_wanIp = peer.address.ip;
    // The port that the ping came from, whereas onRegister() reports the local port that the
    // client named.
    answer.m_wanPort = peer.address.port;
    // Keeps the low 32 bits of the time in milliseconds, which wrap around about every 49.7 days.
    answer.m_serverTime = static_cast<u32>(unixTimeMs());
    answer.m_cdnGroupId = ping.m_cdnGroupId;
    m_proxy.send(peer, answer);
}

void CdnService::onGetNodes(const Peer& peer, const PCdnP2PGetNodes& request) {
    PCdnP2PGetNodesRes answer;
    answer.m_cdnGroupId = request.m_cdnGroupId;
    answer.m_appId = request.m_appId;
    for (const auto& [uid, viewer] : audienceOf(request.m_cdnGroupId)) {
        // The asker is left out of its own list, and need not be registered to get one.
        if (uid != request.m_uid) {
            answer.m_nodes.push_back(viewer.node);
        }
    }
    m_proxy.send(peer, answer);
}

void CdnService::relay(u32 uri, const PCdnP2PNodePunchThroughProxy& message) {
    // Delivery goes over the TCP connection that the target registered on. If the target is not in
    // the group, the message is dropped and the sender hears nothing.
    if (const Viewer* target = findValue(audienceOf(message.m_cdnGroupId), message.m_toUid)) {
        m_proxy.send(target->tcp, uri, message);
    }
}

// Echoes the request without consulting the audience, so neither the publisher nor the subscriber
// has to be registered.
void CdnService::onSubscribe(const Peer& peer, const PCDNP2PSubscribeReq& request) {
    PSubscribeRes answer;
    answer.m_cdnGroupId = request.m_cdnGroupId;
    answer.m_publisherUid = request.m_publisherUid;
    answer.m_subscriberUid = request.m_subscriberUid;
    answer.m_subStreamIndex = request.m_subStreamIndex;
    answer.m_subStreamNum = request.m_subStreamNum;
    answer.m_appId = request.m_appId;
    m_proxy.send(peer, answer);
}

void CdnService::onCompete(const Peer& peer, const PCDNP2PCompeteSubscribeReq& request) {
    PCDNP2PCompeteSubscribeRes answer;
    answer.m_cdnGroupId = request.m_cdnGroupId;
    answer.m_uid = request.m_uid;
    // Hands back every index asked for. Nothing is recorded, so two viewers that compete for the
    // same sub-stream both get it.
    answer.m_subStreamIndexes = request.m_subStreamIndexes;
    answer.m_appId = request.m_appId;
    m_proxy.send(peer, answer);
}

}  // namespace VXMediaTrans::standin
