// The manager's lifecycle and what it does for senders. Proxy lists are handled in
// video_link_manager_streams.cpp, the proxies' answers in video_link_manager_answers.cpp.

#include "video/link/video_link_manager.h"

#include "core/state/proxy_addr_lists.h"
#include "core/state/proxy_ip_mgr.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "net/link/link_base.h"
#include "video/link/link_context.h"
#include "video/link/video_link.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

// Starts, drives and stops the proxy links, and passes senders' questions on to the link they
// name. Addresses enter the pool through addProxyAddrs(), which then starts the links; onTimer()
// keeps links, fetcher and requester going. The stops build on each other: stopAndStatics() calls
// stopMediaLinkManager(), which shares stopLinksAndForgetProxies() with stopProxyLinks(). A lookup
// that finds no link yields 0 or kClosed instead of failing.
constexpr u32 kStatusLogTicks = 20;

const VideoProxyConfig& proxyConfig() {
    return videoApp().getVideoConfig().getProxyConfig();
}

}  // namespace

// Members are built in the header's order and destroyed in reverse. The pool comes first, so it
// outlives the links, which reach it through getProxyIPMgr().
VideoLinkManager::VideoLinkManager(ILinkDataHandler& dataHandler)
    : m_pProxyIPMgr(std::make_unique<ProxyIPMgr>()),
      m_links(*this, dataHandler),
      m_cdnLinks(*this, dataHandler),
      m_videoProxyFetcher(*this),
      m_videoProxyRequester(*this, m_links) {}

// Defined here because the unique_ptr needs the complete ProxyIPMgr to delete it.
VideoLinkManager::~VideoLinkManager() = default;

u32 VideoLinkManager::sendPacket(u32 uri, const Marshallable& message, u32 linkId) {
    const u32 bytes = m_links.send(uri, message, linkId);
    videoRecvStatics().addLinkSentBytes(bytes);
    m_flowCounter.add(uri, bytes, 0);
    // The flow is printed from the send path, so the line for a finished period waits for the next
    // packet.
    if (const u32 now = host::lastTickCount(); m_flowCounter.isPeriodOver(now)) {
        m_flowCounter.printFlow(LogTag::kVideoLinkManager, now);
    }
    return bytes;
}

LinkStatus VideoLinkManager::getChannelStatus(Channel channel, u32 linkId) const {
    const VideoLink* link = m_links.findLink(linkId);
    return link == nullptr ? LinkStatus::kClosed : link->getChannel(channel).getLinkStatus();
}

void VideoLinkManager::setLinkSendRate(u32 linkId, u32 bytesPerSecond) {
    VideoLink* link = m_links.findLink(linkId);
    if (link != nullptr && bytesPerSecond != 0) {
        link->setSendRate(bytesPerSecond);
    }
}

u32 VideoLinkManager::getLinkSendRate(u32 linkId) const {
    const VideoLink* link = m_links.findLink(linkId);
    return link == nullptr ? 0 : link->getSendBudget();
}

u32 VideoLinkManager::getLinkRtt() const {
    const VideoLink* link = m_links.getFirstVideoLink();
    return link == nullptr ? 0 : link->getRtt();
}

// The sample also affects sending: with several links enabled, VideoLink::setSendRate() weighs the
// budget by the smoothed round trip kept here.
void VideoLinkManager::updateLinkRto(u32 rttMs, u32 linkId) {
    if (VideoLink* link = m_links.findLink(linkId)) {
        link->getRto().update(rttMs, proxyConfig());
    }
}

u32 VideoLinkManager::getLinkRto(u32 linkId) const {
    VideoLink* link = m_links.findLink(linkId);
    return link == nullptr ? 0 : link->getRto().getRto();
}

u32 VideoLinkManager::getLinkRto2(u32 linkId) const {
    VideoLink* link = m_links.findLink(linkId);
    return link == nullptr ? 0 : link->getRto().getRto2();
}

u32 VideoLinkManager::getLinkSrtt(u32 linkId) const {
    VideoLink* link = m_links.findLink(linkId);
    return link == nullptr ? 0 : link->getRto().getSrtt();
}

// Hands the current proxy configuration to the calculator, which getLinkRto() does not.
u32 VideoLinkManager::calcLinkRto(u32 linkId) const {
    VideoLink* link = m_links.findLink(linkId);
    return link == nullptr ? 0 : link->getRto().calcRto(proxyConfig());
}

u32 VideoLinkManager::calcLinkRto2(u32 linkId) const {
    VideoLink* link = m_links.findLink(linkId);
    return link == nullptr ? 0 : link->getRto().calcRto2(proxyConfig());
}

void VideoLinkManager::onTimer(u32 tick, u32 now) {
    m_cdnLinks.onTimer(tick, now);
    m_links.onTimer(tick, now);
    m_videoProxyFetcher.onTimer(tick, now);
    m_videoProxyRequester.onTimer(tick, now);
    // True at ticks 0, 20, 40 and so on.
    if (tick % kStatusLogTicks == 0) {
        m_cdnLinks.dumpCdnProxyAddrs();
        m_links.logLinkStatus();
    }
}

// Reopens the existing links and also asks for new proxy lists. The pool and the failed ports are
// not cleared here.
void VideoLinkManager::onNetworkChanged() {
    m_cdnLinks.closeAndReopenAll();
    m_links.reopenAll();
    m_videoProxyFetcher.forceFetch();
    requestAllVideoProxies(VideoProxyRequester::kNetworkChanged);
}

// Returns true only when it has stopped the links and forced a new fetch; the caller then has no
// links until addresses arrive.
bool VideoLinkManager::checkFetchProxyOnVipMode() {
    if (!videoApp().getVideoConfig().isVipRefetchEnabled()) {
        return false;
    }
    const u32 appId = appIdInfo().getAppId();
    if (isVipProxy()) {
        logMessage(
            kLogInfo,
            "%s %u VideoLinkManager::checkFetchProxyOnVipMode current is vipProxy, do nothing",
            LogTag::kVideoLink, appId);
        return false;
    }
    logMessage(kLogInfo,
               "%s %u VideoLinkManager::checkFetchProxyOnVipMode ready to close video link and "
               "refetch proxy",
               LogTag::kVideoLink, appId);
    stopMediaLinkManager();
    // Has to follow the stop, which resets the fetcher and would reset a fetch forced before it.
    m_videoProxyFetcher.forceFetch();
    return true;
}

void VideoLinkManager::stopCdnLinkManager(u64 streamId) {
    logMessage(kLogInfo, "VideoLinkManager::stopCdnLinkManager streamId:%llu.", streamId);
    m_cdnLinks.removeCdnProxyLink(streamId);
    // The failed CDN ports are kept for all streams together, so dropping one stream's link
    // forgets all of them.
    m_cdnFailPorts.clear();
}

// Leaves the CDN links, the requester and the flow counter alone, unlike stopMediaLinkManager().
void VideoLinkManager::stopProxyLinks() {
    logMessage(kLogInfo, "VideoLinkManager::stopCdnLinkManager.");
    stopLinksAndForgetProxies();
    appIdInfo().deleteStreamInfoByType(StreamKind::kProxy);
}

void VideoLinkManager::stopMediaLinkManager() {
    logMessage(kLogInfo, "VideoLinkManager::stopMediaLinkManager.");
    m_cdnLinks.stopCdnLinkManager();
    m_cdnFailPorts.clear();
    stopLinksAndForgetProxies();
    m_videoProxyRequester.reset();
    m_flowCounter.reset();
}

void VideoLinkManager::stopAndStatics() {
    logMessage(kLogInfo, "[lvp2p] VideoLinkManager::stopAndStatics()..");
    // Must come before the stop, because VideoLink::incDisconnectCount() passes over channels that
    // are not ready.
    m_links.countDisconnectAll();
    stopMediaLinkManager();
}

void VideoLinkManager::stopLinksAndForgetProxies() {
    m_links.stopWQVideoLinkManager();
    m_videoProxyFetcher.reset();
    m_pProxyIPMgr->reset();
    m_failPorts.clear();
    // Lowering these flags makes a later start begin from the same state as a new manager.
    m_proxyAvailable = false;
    m_firstLinkReady = false;
    m_firstProxyAddrNotified = false;
}

// Lighter than stopLinksAndForgetProxies(): the links are not stopped, and the fetcher, the failed
// ports and m_firstProxyAddrNotified keep their state.
void VideoLinkManager::resetProxyState() {
    m_firstLinkReady = false;
    m_proxyAvailable = false;
    m_pProxyIPMgr->clear();
    m_links.clearAddresses();
}

void VideoLinkManager::addProxyAddrs(const std::vector<NetAddr>& addresses) {
    for (const NetAddr& address : addresses) {
        printProxyAddr(LogTag::kVideoFetch, address);
        // Keeps addresses unique: a list of two with one known already adds one.
        if (!m_pProxyIPMgr->contains(address)) {
            m_pProxyIPMgr->add(address);
        }
    }
    // Tests the pool and not the list, so an empty list still starts the links while older
    // addresses remain.
    if (m_pProxyIPMgr->empty()) {
        logMessage(kLogInfo, "Warning! m_pProxyIPMgr is empty()");
        return;
    }
    m_links.startLinks();
}

// The address in use is counted on top of the pool: four pooled and one connected make five.
u32 VideoLinkManager::getProxyCount() const {
    return m_pProxyIPMgr->size() + (m_links.hasConnectAddr() ? 1 : 0);
}

u32 VideoLinkManager::countAvailableProxies() const {
    return m_pProxyIPMgr->countUnused() + (m_links.hasConnectAddr() ? 1 : 0);
}

// Two separate sets, so a port that failed for a CDN proxy stays usable for a video proxy. Kinds
// other than kCdnProxy share m_failPorts.
bool VideoLinkManager::findFailPort(u16 port, LinkKind kind) const {
    return (kind == LinkKind::kCdnProxy ? m_cdnFailPorts : m_failPorts).contains(port);
}

void VideoLinkManager::addFailPort(u16 port, LinkKind kind) {
    (kind == LinkKind::kCdnProxy ? m_cdnFailPorts : m_failPorts).insert(port);
}

}  // namespace VXMediaTrans
