/*
 * Maps each stream id to the proxy link it owns and passes calls for a stream on to that link. A
 * link is created idle by addCdnProxyLink() and opens once updateProxyAddrs() has put addresses
 * into its pool, so the two are called in that order; addresses for an unknown stream are dropped.
 * Removal stops a link before destroying it, so that it can still take leave of its proxy.
 */
#include "cdn/proxy/cdn_link_manager.h"

#include <algorithm>

#include "cdn/proxy/cdn_proxy_link.h"
#include "core/state/proxy_addr_lists.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "protocol/messages/cdn_proxy.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kCdnProxyLink;
constexpr u32 kStatusLogTicks = 20;

// The uris that sendPacket() lets through to a proxy. A new message for the proxy has to be added
// here, or it is refused with a result of 0 and no log line.
constexpr u32 kUrisForProxy[] = {
    PCdnP2PGetNodes::kUri,
    PCdnP2PNodePunchThroughProxy::kPingUri,
    PCdnP2PNodePunchThroughProxy::kUri,
    PCdnP2PUserRegister::kUri,
    PCDNP2PSubscribeReq::kUri,
    PCDNP2PCompeteSubscribeReq::kUri,
    PCdnP2PSubStreamSubscribe::kForceUri,
    PCdnP2PSubStreamSubscribe::kFixedUri,
    PCdnP2PUserUnregister::kUri,
    makeUri(81020, ServerType::kMediaProxy),
    makeUri(81021, ServerType::kMediaProxy),
};

}  // namespace

CdnLinkManager::CdnLinkManager(VideoLinkManager& owner, ILinkDataHandler& dataHandler)
    : m_owner(owner), m_dataHandler(dataHandler) {}

// Links that are left merely close: what an unregister would say has gone before this object.
CdnLinkManager::~CdnLinkManager() = default;

// The new link has no address yet and sends nothing until it gets one.
void CdnLinkManager::addCdnProxyLink(u64 streamId) {
    if (!m_links.contains(streamId)) {
        m_links[streamId] = std::make_unique<CdnProxyLink>(m_owner, m_dataHandler, streamId);
    }
}

// The link stays owned by the map: the pointer dangles after removeCdnProxyLink() or
// stopCdnLinkManager().
CdnProxyLink* CdnLinkManager::findCdnProxyLink(u64 streamId) const {
    const auto* link = findValue(m_links, streamId);
    return link == nullptr ? nullptr : link->get();
}

void CdnLinkManager::updateProxyAddrs(u64 streamId, const std::vector<NetAddr>& addresses) {
    CdnProxyLink* link = findCdnProxyLink(streamId);
    if (link == nullptr) {
        return;
    }
    ProxyIPMgr& pool = link->getProxyIPMgr();
    for (const NetAddr& address : addresses) {
        printProxyAddr(LogTag::kVideoFetch, address);
        // The address in use may have been taken out of the pool for its last try, so it is tested
        // apart; adding it again would give it further tries. With A in use and B in the pool, a
        // list of A, B and C adds only C.
        if (!link->isCurrentAddr(address) && !pool.contains(address)) {
            pool.add(address);
        }
    }
    // Opening with an empty pool would send the host a no-proxy notice, so this returns first.
    if (pool.empty()) {
        logMessage(kLogInfo, "Warning! pIpMgr is empty()");
        return;
    }
    link->openIfNoAddress();
}

void CdnLinkManager::removeCdnProxyLink(u64 streamId) {
    CdnProxyLink* link = findCdnProxyLink(streamId);
    if (link == nullptr) {
        logMessage(kLogInfo, "%s remove err,not found CdnProxyLink streamId %llu", kTag, streamId);
        return;
    }
    // Stopping comes before the erase, because leaving the proxy needs the TCP channel while it is
    // still there.
    link->stopCdnProxyLink();
    m_links.erase(streamId);
    logMessage(kLogInfo, "%s remove CdnProxyLink streamId %llu", kTag, streamId);
}

void CdnLinkManager::stopCdnLinkManager() {
    logMessage(kLogInfo, "%s stopCdnLinkManager...", kTag);
    for (const auto& [streamId, link] : m_links) {
        link->stopCdnProxyLink();
    }
    m_links.clear();
}

void CdnLinkManager::closeAndReopenAll() {
    for (const auto& [streamId, link] : m_links) {
        link->closeAndReopen();
    }
}

// Nothing that a link does from here may remove a link from m_links, since erasing the current
// element would invalidate the loop.
void CdnLinkManager::onTimer(u32 tick, u32 now) {
    for (const auto& [streamId, link] : m_links) {
        link->onTimer(tick, now);
        // With one tick a second, this logs a line for each link every 20 seconds.
        if (tick % kStatusLogTicks == 0) {
            logMessage(kLogInfo, "%s p2p video link check, streamId:%llu is running", kTag,
                       streamId);
        }
    }
}

void CdnLinkManager::dumpCdnProxyAddrs() const {
    for (const auto& [streamId, link] : m_links) {
        link->logAddresses();
    }
}

u32 CdnLinkManager::sendPacket(u64 streamId, u32 uri, const Marshallable& message) {
    CdnProxyLink* link = findCdnProxyLink(streamId);
    // An unknown stream and a refused uri both give 0, so the caller cannot tell them apart.
    if (link == nullptr || std::ranges::count(kUrisForProxy, uri) == 0) {
        return 0;
    }
    return link->sendPacket(uri, message, Channel::kTcp);
}

// The list of proxy uris is not consulted, as this goes to a peer and not to the proxy.
u32 CdnLinkManager::sendPacket2Peer(u64 streamId, u32 ip, u16 port, u32 uri,
                                    const Marshallable& message) {
    CdnProxyLink* link = findCdnProxyLink(streamId);
    return link == nullptr ? 0 : link->sendPacket2Peer(ip, port, uri, message);
}

void CdnLinkManager::sendCdnProxyPing(u64 streamId, Channel channel) {
    if (CdnProxyLink* link = findCdnProxyLink(streamId)) {
        link->sendCdnProxyPing(channel);
    }
}

bool CdnLinkManager::isLinkReady(u64 streamId, Channel channel) const {
    const CdnProxyLink* link = findCdnProxyLink(streamId);
    return link != nullptr && link->isChannelReady(channel);
}

bool CdnLinkManager::isLoggedIn(u64 streamId) const {
    const CdnProxyLink* link = findCdnProxyLink(streamId);
    return link != nullptr && link->isLoggedIn();
}

// 0 means no link or a channel that is not ready, so it must not be read as a very short round
// trip.
u32 CdnLinkManager::getUdpRttAverage(u64 streamId, u32 now) const {
    const CdnProxyLink* link = findCdnProxyLink(streamId);
    return link == nullptr ? 0 : link->getPingRttAverage(Channel::kUdp, now);
}

u32 CdnLinkManager::getUdpLastRtt(u64 streamId) const {
    const CdnProxyLink* link = findCdnProxyLink(streamId);
    return link == nullptr ? 0 : link->getPingRtts(Channel::kUdp).getLast();
}

std::string CdnLinkManager::getTcpRttsText(u64 streamId) const {
    const CdnProxyLink* link = findCdnProxyLink(streamId);
    return link == nullptr ? "" : link->getPingRtts(Channel::kTcp).getRecentText();
}

}  // namespace VXMediaTrans
