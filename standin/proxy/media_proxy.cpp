/*
 * Routes each incoming frame by its URI to the handlers that the services registered, and holds
 * the client list they share. onFrame() filters and counts, handle() finds and calls the handlers,
 * and disconnections and ticks go to the services in their order of creation.
 */
#include "standin/proxy/media_proxy.h"

#include "protocol/wire/packet_reader.h"
#include "standin/proxy/ack_service.h"
#include "standin/proxy/cdn_service.h"
#include "standin/proxy/config_service.h"
#include "standin/proxy/link_service.h"
#include "standin/proxy/relay_service.h"
#include "standin/proxy/session_service.h"
#include "standin/proxy/takeover_service.h"

namespace VXMediaTrans::standin {

MediaProxy::MediaProxy(const ServerOptions& options) : LoopbackServer(options) {
    // Handlers of one URI run in the order of registration, so LinkService comes first: services
    // after it find a client that has just logged in. start() follows once all of these are in
    // place.
    m_services.push_back(std::make_unique<LinkService>(*this));
    m_services.push_back(std::make_unique<RelayService>(*this));
    m_services.push_back(std::make_unique<AckService>(*this));
    m_services.push_back(std::make_unique<CdnService>(*this));
    m_services.push_back(std::make_unique<ConfigService>(*this));
    m_services.push_back(std::make_unique<SessionService>(*this));
    m_services.push_back(std::make_unique<TakeoverService>(*this));
    start();
}

MediaProxy::~MediaProxy() {
    // Must happen here, while the handlers and services still exist: in the base class's
    // destructor they are gone, and virtual calls no longer reach this class.
    stop();
}

ProxyAddrInfo MediaProxy::address() const {
    ProxyAddrInfo address;
    address.m_ip = ip();
    address.m_tcpPorts = {tcpPort()};
    address.m_udpPorts = {udpPort()};
    return address;
}

std::vector<ProxyClient> MediaProxy::copyOfClients() const {
    const auto guard = lock();
    return m_clients;
}

ProxyClient* MediaProxy::findClient(const Peer& peer) {
    for (ProxyClient& client : m_clients) {
        // A channel that is not logged in is empty and equals no peer.
        if (client.tcp == peer || client.udp == peer) {
            return &client;
        }
    }
    return nullptr;
}

void MediaProxy::onFrame(const Peer& peer, std::string_view frame) {
    if (peer.isTcp() ? m_ignoresTcp : m_ignoresUdp) {
        return;
    }
    if (!peer.isTcp()) {
        if (ProxyClient* client = findClient(peer)) {
            // Counted before the handlers run, so a send count that comes over UDP is itself
            // included in the number its handler reads.
            ++client->udpFramesReceived;
        }
    }
    handle(peer, frame);
    // Looked up again because a handler may have added this client, or moved the others by growing
    // the vector.
    if (ProxyClient* client = findClient(peer)) {
        client->lastHeard = std::chrono::steady_clock::now();
    }
}

void MediaProxy::handle(const Peer& peer, std::string_view frame) {
    PacketReader reader(frame);
    reader.readHeader();
    if (const auto handlers = m_handlers.find(reader.uri()); handlers != m_handlers.end()) {
        for (const FrameHandler& handler : handlers->second) {
            // Each handler gets its own Unpack, so one handler's reading does not advance
            // another's.
            handler(peer, reader.body());
        }
    }
}

void MediaProxy::onDisconnected(const Peer& peer) {
    // The services hear of it before the client is erased, so they can still look it up.
    for (const auto& service : m_services) {
        service->onDisconnected(peer);
    }
    // UDP does not outlive the link's TCP channel.
    std::erase_if(m_clients, [&peer](const ProxyClient& client) { return client.tcp == peer; });
}

void MediaProxy::onTick() {
    for (const auto& service : m_services) {
        service->onTick();
    }
}

}  // namespace VXMediaTrans::standin
