// Opening, closing and watching the channels. The messages are in cdn_proxy_link_messages.cpp.

#include "cdn/proxy/cdn_proxy_link.h"

#include <algorithm>

#include <vxmediatrans/events/proxy.h>
#include <vxmediatrans/events/video_link.h>

#include "core/threads/transport_thread.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/sequence.h"
#include "foundation/system/address_utils.h"
#include "net/link/tcp_link.h"
#include "net/link/udp_link.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "stats/report/report_callback_manager.h"
#include "video/link/link_context.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kCdnProxyLink;
constexpr u32 kRecvTimeoutMs = 60000;
constexpr u32 kUdpRevivalIntervalMs = 60000;
constexpr u32 kPoolCheckTicks = 10;
constexpr u32 kReconnectStepMs = 1000;
/// After more closes than this, each address gets one last try.
constexpr u32 kMaxClosesPerAddress = 2;

}  // namespace

// Neither channel connects here. TCP data goes straight to the given handler, while UDP data comes
// to this object's onData() first. The casts are needed because the handler bases are private:
// make_unique could not convert the pointer itself.
CdnProxyLink::CdnProxyLink(VideoLinkManager& owner, ILinkDataHandler& dataHandler, u64 streamId)
    : m_owner(owner),
      m_dataHandler(dataHandler),
      m_streamId(streamId),
      m_tcpChannel(std::make_unique<TcpEncLink>(static_cast<ILinkHandler*>(this), &dataHandler,
                                                TransportThread::instance())),
      // Peers are told the local port, so the socket must really have it.
      m_udpChannel(std::make_unique<UdpLink>(static_cast<ILinkHandler*>(this),
                                             static_cast<ILinkDataHandler*>(this),
                                             TransportThread::instance(), /*bindLocal=*/true)) {
    m_tcpChannel->setLinkName("CdnProxy TcpLink");
    m_udpChannel->setLinkName("CdnProxy UdpLink");
}

// The channels are the last members declared and so the first destroyed, while the pool, the
// address and the counters that their callbacks use still exist.
CdnProxyLink::~CdnProxyLink() = default;

LinkBase& CdnProxyLink::getChannel(Channel channel) const {
    return channel == Channel::kTcp ? *m_tcpChannel : *m_udpChannel;
}

void CdnProxyLink::openIfNoAddress() {
    if (!hasAddress()) {
        openCdnProxyLink();
    }
}

// Picks the next address from the pool and opens both channels to it. The old address is cleared
// first, so each early return leaves the link idle, with hasAddress() false.
void CdnProxyLink::openCdnProxyLink() {
    resetCurrentAddress();
    if (!checkAvailableVp()) {
        return;
    }
    if (!m_pool.getFirstUnused(m_current)) {
        logMessage(kLogInfo, "%s openCdnProxyLink. getUnused().", kTag);
        return;
    }
    // From the third close on, an address leaves the pool as it is tried; m_current keeps the copy
    // in use. With A and B left, the third close leads to A's last try and the fourth to B's,
    // after which the pool is empty and checkAvailableVp() asks for new ones.
    if (m_closeCount > kMaxClosesPerAddress) {
        m_pool.erase(m_current);
    }
    firstVideoStatics().addProxyStatus(m_current);
    openTcpChannel();
    // A TCP connect that fails at once has already run onTcpClosed() and cleared the address,
    // which leaves UDP nothing to connect to.
    if (hasAddress()) {
        openUdpChannel();
    }
}

void CdnProxyLink::openTcpChannel() {
    ReportCallbackManager& reports = p2p::reports();
    // Reported as not connected until onChannelConnected() says otherwise, so an attempt that
    // never succeeds is reported as such.
    reports.addReportDimension(m_streamId, DimensionKey::kCdnProxyConnected, false);
    reports.addReportDimension(m_streamId, DimensionKey::kCdnProxyConnectIp,
                               ipToString(m_current.m_ip));
    const bool started = m_tcpChannel->connect(m_current.m_ip, m_current.m_tcpPorts);
    firstVideoStatics().setProxyTcpLoginTime(host::tickCount());

    CdnProxyStateEvent event;
    event.m_state = ProxyState::kOpening;
    event.m_appId = appIdInfo().getAppId();
    event.m_ip = m_current.m_ip;
    // Read from the channel after connect(), because the address holds a set of ports and not a
    // single one.
    event.m_port = m_tcpChannel->getPort();
    logMessage(kLogInfo, "%s %u open tcp cdn proxy ip %s port %u, connId %u", kTag, event.m_appId,
               ipToBracketString(event.m_ip).c_str(), event.m_port, m_tcpChannel->getConnId());
    host::deliver(event);
    // A connect that does not start is treated as a close, so it counts towards the delay and the
    // last tries. It comes after the event, so the host hears of the opening first.
    if (!started) {
        onTcpClosed();
    }
}

void CdnProxyLink::openUdpChannel() {
    // Set whatever connect() gives, since reviveUdpChannel() measures its wait from the last
    // attempt.
    m_udpOpenStamp = host::tickCount();
    m_udpChannel->connect(m_current.m_ip, m_current.m_udpPorts);
    firstVideoStatics().setProxyUdpLoginTime(m_udpOpenStamp);
    logMessage(kLogInfo, "%s %u open video udp channel ip %s port %u, connId %u.\n", kTag,
               appIdInfo().getAppId(), ipToBracketString(m_current.m_ip).c_str(),
               m_udpChannel->getPort(), m_udpChannel->getConnId());
}

void CdnProxyLink::onOpenTcpChannel(LinkBase& channel, int result) {
    logMessage(kLogInfo, "%s onOpenTcpChannel.error:%d", kTag, result);
    firstVideoStatics().updateProxyLoginStatus(
        channel.getIp(), channel.getPort(), ProxyPortStatus::kConnecting, static_cast<u32>(result));
}

void CdnProxyLink::onThreeShakeHands(LinkBase& channel) {
    firstVideoStatics().setProxyTcpThreeShakeHandsTime(host::tickCount());
    firstVideoStatics().updateProxyLoginStatus(channel.getIp(), channel.getPort(),
                                               ProxyPortStatus::kConnected, 0);
}

// Failed ports are kept by the owner under the CDN proxy kind, so what one link learns also serves
// the owner's other proxy links.
bool CdnProxyLink::findFailPort(u16 port) {
    logMessage(kLogInfo, "%s findFailPort.%d.", kTag, port);
    return m_owner.findFailPort(port, LinkKind::kCdnProxy);
}

void CdnProxyLink::addFailPort(u16 port) {
    logMessage(kLogInfo, "%s addFailPort.%d.", kTag, port);
    m_owner.addFailPort(port, LinkKind::kCdnProxy);
}

// TCP has to register with the proxy first, so it is not marked ready here; UDP is ready at once.
void CdnProxyLink::onChannelConnected(LinkBase& channel) {
    if (channel.isTcp()) {
        p2p::reports().addReportDimension(m_streamId, DimensionKey::kCdnProxyConnected, true);
        sendCdnProxyLogin();
    } else {
        sendCdnProxyPing(Channel::kUdp);
        channel.onReady();
    }
}

void CdnProxyLink::onChannelPing(LinkBase& channel) {
    sendCdnProxyPing(channelOf(channel));
}

// Losing TCP gives up the address, and with it the choice of proxy. Losing UDP closes only that
// channel, and reviveUdpChannel() opens it again later.
void CdnProxyLink::onChannelClosed(LinkBase& channel) {
    if (channel.isTcp()) {
        logMessage(kLogInfo, "%s tcp media link closed!", kTag);
        onTcpClosed();
        return;
    }
    logMessage(kLogInfo, "%s udp media link closed!", kTag);
    logMessage(kLogInfo, "%s %u on cdn udp link closed, connId %u .", kTag, appIdInfo().getAppId(),
               channel.getConnId());
    closeUdpChannel();
}

// Also called directly by openTcpChannel() for a connect that did not start. Leaving comes before
// close(), while the connection can still carry a message. Clearing the address makes the next
// attempt choose from the pool, and the count and the stamp set when reconnectWhenDue() makes it.
// UDP is left alone.
void CdnProxyLink::onTcpClosed() {
    logMessage(kLogInfo, "CdnProxyLink::onTcpClosed.");
    ++m_closeCount;
    leaveCdnProxyTcpLink();
    m_tcpChannel->close();
    resetCurrentAddress();
    m_reconnectPending = false;
    m_lastTcpCloseStamp = host::tickCount();
    m_tcpRtts.forgetRecent();
    m_udpRtts.forgetRecent();
}

void CdnProxyLink::closeUdpChannel() {
    logMessage(kLogInfo, "%s leaveUdpChannel. connid:%u.", kTag, m_udpChannel->getConnId());
    logMessage(kLogInfo, "%s CdnProxyLink::closeUdpChannel. connid:%u.", kTag,
               m_udpChannel->getConnId());
    m_udpChannel->close();
}

void CdnProxyLink::closeChannels() {
    logMessage(kLogInfo, "%s ===== Cdn ProxyLink closeChannels.", kTag);
    // Has to come before the closing, because only channels that are still ready are counted.
    countDisconnects();
    closeUdpChannel();
    leaveCdnProxyTcpLink();
    m_tcpChannel->close();
    resetCurrentAddress();
}

void CdnProxyLink::countDisconnects() {
    for (const Channel channel : {Channel::kTcp, Channel::kUdp}) {
        if (isChannelReady(channel)) {
            getLinkStatics(channel).incDisconnectCount();
        }
    }
}

// This is no failure, so m_closeCount stays as it is and there is no delay. UDP stays open when
// the link has an address; an idle link goes through the usual choice from the pool.
void CdnProxyLink::closeAndReopen() {
    logMessage(kLogInfo, "%s closeAndReopen.", kTag);
    countDisconnects();
    leaveCdnProxyTcpLink();
    m_tcpChannel->close();
    if (hasAddress()) {
        openTcpChannel();
    } else {
        openCdnProxyLink();
    }
}

void CdnProxyLink::stopCdnProxyLink() {
    logMessage(kLogInfo, "%s stopCdnProxyLink.", kTag);
    closeChannels();
    // Otherwise an order still waiting could open the link again from onTimer().
    m_forcedSwitch.reset();
}

// The timeouts come first, so the later steps see a channel that has just been given up. After a
// TCP timeout the address is gone and UDP is not revived in that tick.
void CdnProxyLink::onTimer(u32 tick, u32 now) {
    checkRecvTimeout(Channel::kTcp, now);
    checkRecvTimeout(Channel::kUdp, now);
    reviveUdpChannel(now);
    if (tick % kPoolCheckTicks == 0) {
        checkAvailableVp();
    }
    if (m_forcedSwitch && stampSpan(m_forcedSwitch->m_orderTime, now) > m_forcedSwitch->m_delayMs) {
        // The exchange clears the order before the switch begins, and its temporary keeps the
        // address list alive until the call returns.
        ForceConnectProxy(std::exchange(m_forcedSwitch, std::nullopt)->m_addresses);
    }
    reconnectWhenDue(now);
}

void CdnProxyLink::checkRecvTimeout(Channel channel, u32 now) {
    if (!isChannelReady(channel) || !isRecvTimeout(channel, kRecvTimeoutMs, now)) {
        return;
    }
    logMessage(kLogInfo,
               channel == Channel::kTcp ? "%s check cdn tcp link receive timeout"
                                        : "%s check cdn udp link receive timeout",
               kTag);
    getLinkStatics(channel).incRecvTimeoutCount();
    // Silence is handled as if the channel had reported a close, so both take the same path to
    // recovery.
    onChannelClosed(getChannel(channel));
}

// Reopens UDP towards the current proxy when it is not ready more than a minute after its last
// opening. Opened at 100000, it is left alone at 160000 and reopened at 161000. Without an address
// there is no proxy to connect to.
void CdnProxyLink::reviveUdpChannel(u32 now) {
    if (!hasAddress() || m_udpChannel->isReady() ||
        stampSpan(m_udpOpenStamp, now) <= kUdpRevivalIntervalMs) {
        return;
    }
    logMessage(kLogInfo, "%s ==== try reconnect video udp link masterLink.", LogTag::kVideoLink);
    closeUdpChannel();
    openUdpChannel();
}

void CdnProxyLink::reconnectWhenDue(u32 now) {
    if (m_tcpChannel->hasConn() || m_reconnectPending) {
        return;
    }
    // After three closes the wait is three seconds plus a random part of up to one more, which
    // keeps many clients from returning to a proxy together. The random part is drawn anew at each
    // tick.
    const u32 delayMs = m_closeCount * kReconnectStepMs + randomBelow(kReconnectStepMs);
    if (stampSpan(m_lastTcpCloseStamp, now) > delayMs) {
        // Set before opening, because a connect that fails at once clears it again through
        // onTcpClosed(). Set afterwards, it would stay true and block every later timed reconnect.
        m_reconnectPending = true;
        openCdnProxyLink();
    }
}

bool CdnProxyLink::checkAvailableVp() {
    if (!m_pool.empty()) {
        return true;
    }
    logMessage(kLogInfo, "%s vp-info checkAvailableVp appId:%u, uid:%llu, sid:%llu", kTag,
               appIdInfo().getAppId(), userInfo().getUid(), userInfo().getSubSid());
    notifyNoProxy();
    // Addresses fetched from now on start with their full number of tries and the shortest delay.
    m_closeCount = 0;
    // The flag belongs to the owner, so of several links that run dry only the first forces a
    // fetch, until the flag is set again.
    if (m_owner.isProxyAvailable()) {
        m_owner.setProxyAvailable(false);
        m_owner.getProxyFetcher()->forceFetch();
        logMessage(kLogInfo, "%s checkAvailableVp. forceFetchProxy.", kTag);
    } else {
        logMessage(kLogInfo, "%s checkAvailableVp. ipmgr empty.", kTag);
    }
    return false;
}

void CdnProxyLink::notifyNoProxy() const {
    VpAvailabilityEvent event;
    event.m_appId = appIdInfo().getAppId();
    event.m_uid = userInfo().getUid();
    event.m_sid = userInfo().getSubSid();
    event.m_code = VpAvailabilityEvent::kNoVideoProxy;
    event.m_streamId = m_streamId;
    event.m_streamType = p2p::manager().getStreamType(m_streamId);
    host::deliver(event);
}

void CdnProxyLink::forceConnect(const std::vector<NetAddr>& addresses, u32 intervalMs) {
    // If the current proxy is among those named, the link stays where it is, and an order that is
    // already waiting stays too.
    if (std::ranges::count(addresses, m_current) != 0) {
        logMessage(kLogInfo, "%s force connect cdn proxy : has current addrs.", kTag);
        return;
    }
    if (intervalMs == 0) {
        m_forcedSwitch.reset();
        ForceConnectProxy(addresses);
        return;
    }
    // The delay is drawn once and replaces an earlier order. With an interval of 30000 and a draw
    // of 12000, onTimer() moves the link at its first tick more than 12 seconds from now.
    m_forcedSwitch = {addresses, host::tickCount(), randomBelow(intervalMs)};
}

void CdnProxyLink::ForceConnectProxy(const std::vector<NetAddr>& addresses) {
    // An empty list only sends the notice; the present connection and pool are kept.
    if (addresses.empty()) {
        notifyNoProxy();
        return;
    }
    logMessage(kLogInfo, "%s CdnProxyLink ForceConnectProxy.addr:%u.", kTag,
               static_cast<u32>(addresses.size()));
    // Closing comes first, so the leave goes to the old proxy. The pool is then replaced, not
    // extended, so the link cannot fall back to an address outside the order.
    closeChannels();
    m_closeCount = 0;
    m_pool.clear();
    for (const NetAddr& address : addresses) {
        m_pool.add(address);
    }
    firstVideoStatics().setFetchSpent(host::tickCount());
    openCdnProxyLink();
}

}  // namespace VXMediaTrans
