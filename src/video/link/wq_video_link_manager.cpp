// The link set's lifecycle, its shared address and the network adapters.

#include "video/link/wq_video_link_manager.h"

#include <utility>

#include "core/state/proxy_ip_mgr.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "net/net_adapter_manager.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/link/link_context.h"
#include "video/link/video_link.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kAdapterCheckTicks = 10;
constexpr const char* kAdapterNames[] = {"defaultAdapter", "wifi", "rmnet"};
/// Links are not bound to a local address.
constexpr const char* kLocalIpText = "0.0.0.0";

}  // namespace

WQVideoLinkManager::WQVideoLinkManager(VideoLinkManager& owner, ILinkDataHandler& dataHandler)
    : m_videoLinkManager(owner), m_netAdapterManager(std::make_unique<NetAdapterManager>()) {
    u32 linkId = 0;
    for (std::unique_ptr<VideoLink>& link : m_links) {
        link = std::make_unique<VideoLink>(owner, *this, dataHandler, ++linkId);
        m_videoLinkBackupList.push_back(link.get());
    }
}

WQVideoLinkManager::~WQVideoLinkManager() = default;

void WQVideoLinkManager::startLinks() {
    for (VideoLink* link : linksInUse()) {
        link->updateNetAddr();
    }
    m_adapterCheckOn = true;
    checkAdapter();
}

void WQVideoLinkManager::stopWQVideoLinkManager() {
    logMessage(kLogInfo, "%s =========== WQVideoLinkManager::stopWQVideoLinkManager!",
               LogTag::kVideoLink);
    leaveAudienceStreams();
    for (VideoLink* link : linksInUse()) {
        link->reset();
    }
    dropConnectAddr();
    m_adapterCheckOn = false;
}

void WQVideoLinkManager::leaveAudienceStreams() {
    for (const StreamGroupId& groupId : streamBooks().getAudienceStreamGroupIds()) {
        if (const u64 streamId = streamBooks().getStreamIdBySgid(groupId, StreamRole::kAudience)) {
            videoApp().getSubscribeManager().enterOrLeaveStreamByApp(streamId);
        }
    }
}

void WQVideoLinkManager::onTimer(u32 tick, u32 now) {
    if (tick % kAdapterCheckTicks == 0) {
        checkAdapter();
    }
    reopenPendingLinks();
    for (VideoLink* link : linksInUse()) {
        link->onTimer(tick, now);
    }
}

void WQVideoLinkManager::reopenAll() {
    for (VideoLink* link : linksInUse()) {
        link->closeAndReopen();
    }
}

void WQVideoLinkManager::closeAll() {
    for (VideoLink* link : linksInUse()) {
        link->CloseChannels();
    }
}

void WQVideoLinkManager::countDisconnectAll() {
    for (VideoLink* link : linksInUse()) {
        link->incDisconnectCount();
    }
}

void WQVideoLinkManager::logLinkStatus() {
    for (VideoLink* link : linksInUse()) {
        link->logLinkStatus();
    }
}

std::optional<WQVideoLinkManager::PickedAddress> WQVideoLinkManager::pickAddress() {
    if (hasConnectAddr()) {
        return PickedAddress{m_connectAddr};
    }
    ProxyIPMgr& pool = *m_videoLinkManager.getProxyIPMgr();
    if (pool.getFirstUnused(m_connectAddr)) {
        m_connectIp = m_connectAddr.m_ip;
        pool.erase(m_connectAddr.m_ip);
        firstVideoStatics().addProxyStatus(m_connectAddr);
        return PickedAddress{m_connectAddr, /*isFresh=*/true};
    }
    if (m_videoLinkManager.isProxyAvailable()) {
        logMessage(
            kLogInfo,
            "%s vp-info try open channel, but no-availiable IP, appId:%u, uid:%llu, sid:%llu",
            LogTag::kVideoLink, appIdInfo().getAppId(), userInfo().getUid(),
            userInfo().getSubSid());
        m_videoLinkManager.requestAllVideoProxies(VideoProxyRequester::kProxiesExhausted);
    }
    return std::nullopt;
}

void WQVideoLinkManager::onTcpClosed(u32 linkId) {
    m_failedLinkIds.insert(linkId);
    const size_t linkCount = linksInUse().size;
    logMessage(kLogInfo, "WQVideoLinkManager::onTcpClosed, linkId %u fail set size %u link size %u",
               linkId, static_cast<u32>(m_failedLinkIds.size()), static_cast<u32>(linkCount));
    if (m_failedLinkIds.size() < linkCount) {
        // Not at once: a connect that fails on the spot would lead straight back here.
        m_linkIdsToReopen.insert(linkId);
        return;
    }
    dropConnectAddr();
    reopenAll();
}

void WQVideoLinkManager::reopenPendingLinks() {
    for (const u32 linkId : std::exchange(m_linkIdsToReopen, {})) {
        VideoLink* link = findLink(linkId);
        if (link != nullptr && link->getCurAddr().m_ip == 0) {
            link->openChannel();
        }
    }
}

void WQVideoLinkManager::dropConnectAddr() {
    m_connectAddr.m_ip = 0;
    m_connectIp = 0;
    m_failedLinkIds.clear();
    m_linkIdsToReopen.clear();
}

void WQVideoLinkManager::clearAddresses() {
    for (VideoLink* link : linksInUse()) {
        link->clearCurAddr();
    }
    dropConnectAddr();
}

bool WQVideoLinkManager::isAddressExhausted() const {
    return !hasConnectAddr() && m_videoLinkManager.getProxyIPMgr()->isAllEmpty();
}

void WQVideoLinkManager::onForceConnectProxy(const std::vector<NetAddr>& addresses, u32 status,
                                             u32 intervalSeconds, const LinkBase& channel) {
    VideoLink* link = findLink(channel);
    if (link == nullptr) {
        return;
    }
    if (link->containsAddr(addresses)) {
        m_videoLinkManager.addProxyAddrs(addresses);
        return;
    }

    leaveAudienceStreams();
    if (!addresses.empty()) {
        logMessage(kLogInfo,
                   " ================ WQVideoLinkManager::onForceConnectProxy() closeChannels "
                   "address not empty");
    } else {
        logMessage(
            kLogInfo,
            "================ WQVideoLinkManager::onForceConnectProxy() closeChannels status:%d",
            status != 0);
    }
    link->incDisconnectCount();
    link->CloseChannels();

    if (!addresses.empty()) {
        m_videoLinkManager.resetProxyState();
        m_videoLinkManager.addProxyAddrs(addresses);
        firstVideoStatics().setFetchSpent(host::tickCount());
    } else if (status != 0) {
        link->openChannel();
    } else {
        m_videoLinkManager.resetProxyState();
        m_videoLinkManager.getVideoProxyRequester()->refetchAfterRandom(intervalSeconds);
    }
}

void WQVideoLinkManager::sendTcpLoginAll(const std::set<StreamGroupId>& groupIds, bool fastAccess) {
    for (VideoLink* link : linksInUse()) {
        link->sendLogin(Channel::kTcp, groupIds, fastAccess);
    }
}

void WQVideoLinkManager::fetchAnchorStreamGroupId(const VideoProxyParams& params) {
    for (VideoLink* link : linksInUse()) {
        link->fetchAnchorStreamGroupId(params);
    }
}

void WQVideoLinkManager::fetchAudienceStreamGroupId(const VideoProxyParams& params) {
    for (VideoLink* link : linksInUse()) {
        link->fetchAudienceStreamGroupId(params);
    }
}

void WQVideoLinkManager::leaveAll(const std::set<StreamGroupId>& groupIds) {
    for (VideoLink* link : linksInUse()) {
        link->sendUdpLeave(groupIds);
        link->sendTcpLeave(groupIds);
    }
}

void WQVideoLinkManager::checkAdapter() {
    logMessage(kLogInfo, "checkadapter, %u", m_adapterCheckOn);
    if (!m_adapterCheckOn) {
        return;
    }
    const bool usesDefaultRoute = linkOf(kDefaultAdapter) != nullptr;
    if (!host::settings().isMultiLinkEnabled()) {
        if (!usesDefaultRoute) {
            logMessage(kLogInfo, "checkadapter, useMultiLink false");
            removeAllLinks();
            addVideoLink(kDefaultAdapter, 0);
        }
        return;
    }
    if (usesDefaultRoute) {
        removeAllLinks();
    }
    checkWifi();
    checkCellular();
}

void WQVideoLinkManager::checkWifi() {
    const bool isPresent = m_netAdapterManager->hasWirelessAdapter();
    const VideoLink* link = linkOf(kWifi);
    if (isPresent && link == nullptr) {
        addVideoLink(kWifi, 0);
    } else if (!isPresent && link != nullptr) {
        logMessage(kLogInfo, "delete video link, wifi, localip=%s, linkId=%u", kLocalIpText,
                   link->getLinkId());
        giveBack(kWifi);
    }
}

void WQVideoLinkManager::checkCellular() {
    const u64 handle = userInfo().getCellularHandle();
    const u64 previousHandle = std::exchange(m_cellularHandle, handle);
    VideoLink* link = linkOf(kCellular);
    if (link == nullptr) {
        if (handle != 0) {
            addVideoLink(kCellular, handle);
        }
    } else if (handle == 0) {
        logMessage(kLogInfo, "delete video link, 4g, localip=%s, linkId=%u", kLocalIpText,
                   link->getLinkId());
        giveBack(kCellular);
    } else if (handle != previousHandle) {
        logMessage(kLogInfo, "change networkhandler, networkhandler=%u, linkId=%u",
                   static_cast<u32>(handle), link->getLinkId());
        link->setNetworkHandle(handle);
        link->closeAndReopen();
    }
}

void WQVideoLinkManager::addVideoLink(Adapter adapter, u64 networkHandle) {
    if (m_videoLinkBackupList.empty()) {
        logMessage(kLogInfo, "addVideoLink, m_videoLinkBackupList empty");
        return;
    }
    VideoLink* link = m_videoLinkBackupList.front();
    m_videoLinkBackupList.pop_front();
    link->setSendRate(SendBudget::kMinBytesPerSecond);
    link->setNetworkHandle(networkHandle);
    m_adapterLinkIds[adapter] = link->getLinkId();
    logMessage(kLogInfo, "addVideoLink, adapter=%s, localip=%s, handler=%llu, linkid=%u",
               kAdapterNames[adapter], kLocalIpText, networkHandle, link->getLinkId());
    link->openChannel();
}

VideoLink* WQVideoLinkManager::linkOf(Adapter adapter) const {
    const u32 linkId = m_adapterLinkIds[adapter];
    return linkId == 0 ? nullptr : m_links[linkId - 1].get();
}

void WQVideoLinkManager::giveBack(Adapter adapter) {
    VideoLink* link = linkOf(adapter);
    link->setNetworkHandle(0);
    link->CloseChannels();
    m_adapterLinkIds[adapter] = 0;
    m_videoLinkBackupList.push_back(link);
}

void WQVideoLinkManager::removeAllLinks() {
    for (const Adapter adapter : {kDefaultAdapter, kCellular, kWifi}) {
        if (linkOf(adapter) != nullptr) {
            logMessage(kLogInfo, "delete exist video link, adapter=%s localip=%s",
                       kAdapterNames[adapter], kLocalIpText);
            giveBack(adapter);
        }
    }
}

}  // namespace VXMediaTrans
