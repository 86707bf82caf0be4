// The life of a video link's two channels. Its messages are in video_link_messages.cpp and its
// figures in video_link_figures.cpp.

#include "video/link/video_link.h"

#include <algorithm>

#include <vxmediatrans/events/core.h>
#include <vxmediatrans/events/proxy.h>

#include "core/cloud_task_manager.h"
#include "core/media_manager.h"
#include "core/state/proxy_ip_mgr.h"
#include "core/threads/transport_thread.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/system/address_utils.h"
#include "foundation/text/bool_text.h"
#include "net/link/tcp_link.h"
#include "net/link/udp_link.h"
#include "stats/video/video_statics.h"
#include "video/link/link_context.h"
#include "video/link/login_report.h"
#include "video/link/video_link_manager.h"
#include "video/uplink/publish_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kVideoLink;
// The count goes back to 0 on a TCP login and on a fresh address.
constexpr u32 kMaxBreaksWithoutLogin = 2;
constexpr u32 kRecvTimeoutMs = 15000;
constexpr u32 kUdpReopenIntervalMs = 20000;

void stampAllStreams(ReportKey key) {
    stampStreams(streamBooks().getPresenterStreamGroupIds(), key);
    stampStreams(streamBooks().getAudienceStreamGroupIds(), key);
}

}  // namespace

// Makes both channels but leaves connecting to openChannel(). Both call back into this object, so
// the handlers tell them apart by isTcp().
VideoLink::VideoLink(VideoLinkManager& linkManager, WQVideoLinkManager& linkSet,
                     ILinkDataHandler& dataHandler, u32 linkId)
    : m_linkManager(linkManager),
      m_linkSet(linkSet),
      m_linkId(linkId),
      m_tcpLink(std::make_unique<TcpEncLink>(this, &dataHandler, TransportThread::instance(),
                                             /*bindLocal=*/false, linkId)),
      m_udpLink(std::make_unique<UdpLink>(this, &dataHandler, TransportThread::instance(),
                                          /*bindLocal=*/false, linkId)) {
    m_tcpLink->setLinkName("master video tcp");
    m_udpLink->setLinkName("master video udp");
}

// Defaulted here, where the two link types are complete, as deleting them through a unique_ptr
// requires.
VideoLink::~VideoLink() = default;

// Picks an address and starts TCP on it; UDP follows only after a TCP login. False means that no
// address was available, and the link is then left without one. True says only that an attempt was
// made: a connect that fails at once goes through onTcpClosed(), which may call this again.
bool VideoLink::openChannel() {
    clearCurAddr();
    const auto picked = m_linkSet.pickAddress();
    if (!picked) {
        logMessage(kLogInfo, "debug-info openChannel, no vp avaiable linkid %u", m_linkId);
        return false;
    }
    m_curAddr = picked->address;
    // An address that is being retried keeps its count, so that its failures can add up to the
    // limit in onTcpClosed().
    if (picked->isFresh) {
        m_breaksWithoutLogin = 0;
        m_loginOk = false;
    }
    m_firstLogin = true;
    setProxySwitch(true);
    openTcpChannel();
    return true;
}

void VideoLink::openTcpChannel() {
    const u32 appId = appIdInfo().getAppId();
    // A new TCP connection gives UDP another chance after a receive timeout has switched it off.
    m_udpOff = false;
    logMessage(kLogInfo, "%s debug-info %u ip %s.%s linkid %u", kTag, appId, proxyIpText().c_str(),
               localIpText().c_str(), m_linkId);
    // Stamped ahead of connect(), so that the measured step includes the call itself.
    stampAllStreams(ReportKey::kTcpConnectStartStamp);

    const bool started = m_tcpLink->connect(m_curAddr.m_ip, m_curAddr.m_tcpPorts);
    firstVideoStatics().setProxyTcpLoginTime(host::tickCount());
    logMessage(
        kLogInfo,
        "%s debug-info %u open video tcp channel ip %s port %u, connId %u masterLink %s ret %s.\n",
        kTag, appId, proxyIpText().c_str(), m_tcpLink->getPort(), m_tcpLink->getConnId(), kMaster,
        boolText(started));
    // Failing to start is treated like a connection that broke, including the retry and the count.
    if (started) {
        notifyLinkState(ProxyState::kOpening);
    } else {
        onTcpClosed();
    }
}

void VideoLink::openUdpChannel() {
    // checkUdpReconnect() measures its waiting time from here, whether or not the attempt
    // succeeds.
    m_lastUdpOpenTime = host::tickCount();
    m_udpLink->connect(m_curAddr.m_ip, m_curAddr.m_udpPorts);
    firstVideoStatics().setProxyUdpLoginTime(m_lastUdpOpenTime);
    logMessage(kLogInfo, "%s %u open video udp channel ip %s.%s port %u, connId %u.\n", kTag,
               appIdInfo().getAppId(), proxyIpText().c_str(), localIpText().c_str(),
               m_udpLink->getPort(), m_udpLink->getConnId());
}

// Leaves must go out before the channel that carries them is closed, hence the order within each
// pair. m_curAddr is kept on purpose of the callers: onTcpClosed() still reads it afterwards, and
// reset() clears it itself.
void VideoLink::CloseChannels() {
    logMessage(kLogInfo, "%s %u ===== VideoLink CloseChannels masterLink %s linkid %u", kTag,
               appIdInfo().getAppId(), kMaster, m_linkId);
    closeUdpChannel();
    sendTcpLeave(streamBooks().getAllStreamGroupIds());
    setReloginStatus(false);
    m_tcpLink->close();
}

void VideoLink::closeUdpChannel() {
    if (hasReadyChannel()) {
        sendUdpLeave(streamBooks().getAllStreamGroupIds());
    }
    m_udpLink->close();
    m_udpCloseTime = host::tickCount();
}

// Does not itself raise m_breaksWithoutLogin. The address is picked anew, so the link may come
// back on a different one.
void VideoLink::closeAndReopen() {
    incDisconnectCount();
    CloseChannels();
    openChannel();
}

void VideoLink::updateNetAddr() {
    logMessage(kLogInfo, "debug-info videoLink updateNetAddr m_curAddr.m_ip:%u,curadr 0 linkid %u.",
               m_curAddr.m_ip, m_linkId);
    // Leaves a working connection alone if the link set still wants the same IP; ports are not
    // compared. An IP of 0 means no address and does not count as in place, even if the set has
    // none either.
    const bool isInPlace = m_tcpLink->isReady() && m_curAddr.m_ip != 0 &&
                           m_curAddr.m_ip == m_linkSet.getConnectAddr().m_ip;
    if (!isInPlace) {
        openChannel();
    }
}

void VideoLink::reset() {
    CloseChannels();
    clearCurAddr();
    m_firstLogin = true;
    // closeUdpChannel() has just written this time, so it can be zeroed only after
    // CloseChannels().
    m_udpCloseTime = 0;
    // Zero stands for never opened and lets checkUdpReconnect() go ahead without waiting.
    m_lastUdpOpenTime = 0;
    setReloginStatus(false);
    setProxySwitch(false);
}

bool VideoLink::containsAddr(const std::vector<NetAddr>& addresses) const {
    return std::ranges::find(addresses, m_curAddr) != addresses.end();
}

void VideoLink::setNetworkHandle(u64 handle) {
    m_tcpLink->setNetworkHandle(handle);
    m_udpLink->setNetworkHandle(handle);
}

void VideoLink::onChannelConnected(LinkBase& link) {
    logMessage(kLogInfo,
               "%s debug-info %u onChannelConnected, %s connected to video proxy %s.%s port %d, "
               "connId %u masterLink %s linkid %u.\n",
               kTag, appIdInfo().getAppId(), channelName(channelOf(link)), proxyIpText().c_str(),
               localIpText().c_str(), link.getPort(), link.getConnId(), kMaster, m_linkId);
    if (link.isTcp()) {
        onTcpLinkConnected();
    } else {
        onUdpLinkConnected();
    }
}

// Connected is not yet logged in: the logins are sent here, and m_loginOk turns true only in
// onTcpLoginSuccess(). On a fresh address, a break between the two therefore counts as one without
// a login.
void VideoLink::onTcpLinkConnected() {
    const u32 appId = appIdInfo().getAppId();
    logMessage(kLogInfo,
               "%s debug-info %u onTcpLinkConnected, tcp connected to video proxy %s.%s port %d, "
               "connId %u masterLink %s linkid %u.\n",
               kTag, appId, proxyIpText().c_str(), localIpText().c_str(), m_tcpLink->getPort(),
               m_tcpLink->getConnId(), kMaster, m_linkId);
    firstVideoStatics().setProxyTcpConnectedTime(host::tickCount());
    m_linkManager.getVideoProxyRequester()->onTcpConnected();
    logMessage(kLogInfo, "%s %u debug-info ready to login, StreamGroupIdCount:%u linkid %u.", kTag,
               appId, streamBooks().getStreamGroupIdCount(), m_linkId);
    loginAllStreams(Channel::kTcp);
    stampAllStreams(ReportKey::kTcpConnectEndStamp);
}

void VideoLink::onUdpLinkConnected() {
    // The answer to this login prompts the one on UDP, should the test or its answer be lost.
    loginAllStreams(Channel::kTcp);
    stampAllStreams(ReportKey::kUdpConnectEndStamp);
    // A connected UDP socket proves nothing about the way to the proxy, so the login on UDP waits
    // for the answer to this test.
    sendUdpTest();
}

// An answer shows that datagrams pass in both directions, which is what the UDP login was waiting
// for. Answers on TCP need no action, since its login goes out on connecting.
void VideoLink::onUdpTestRes(const LinkBase& link, u32 rttMs) {
    if (link.isTcp()) {
        return;
    }
    const AppIdInfo& app = appIdInfo();
    const u32 groupCount = streamBooks().getStreamGroupIdCount();
    logMessage(kLogInfo,
               "%s dubug-info %u virAppId:%u recv udp test response from video proxy, rtt %u, ip "
               "%s, port %u, connId %u, streamGroupId_size %d",
               kTag, app.getAppId(), app.getOrgAppId(), rttMs, proxyIpText().c_str(),
               link.getPort(), link.getConnId(), groupCount);
    loginAllStreams(Channel::kUdp);
    stampLoginSent(streamBooks().getAllStreamGroupIds(), Channel::kUdp);
    logMessage(kLogInfo,
               "%s dubug-info %u udp connected to video proxy streamGroupIds size:%u linkid %u",
               kTag, app.getAppId(), groupCount, m_linkId);
}

void VideoLink::onLoginSuccess(const LinkBase& link) {
    if (link.isTcp()) {
        onTcpLoginSuccess();
    } else {
        onUdpLoginSuccess();
    }
}

// Further TCP logins are sent on an open connection by onUdpLinkConnected() and
// reLoginVideoLink(), so this can run more than once for one connection and its steps have to bear
// repeating.
void VideoLink::onTcpLoginSuccess() {
    logMessage(kLogInfo,
               "%s %u video tcp channel login successful, connId %u masterLink %s linkid %u\n",
               kTag, appIdInfo().getAppId(), m_tcpLink->getConnId(), kMaster, m_linkId);
    setReloginStatus(true);
    m_loginOk = true;
    m_breaksWithoutLogin = 0;
    m_firstLogin = false;
    // Without the first test, a repeated login would open UDP again while it is in use; the second
    // respects a UDP channel that was switched off after a timeout.
    if (!isChannelUp(Channel::kUdp) && !m_udpOff) {
        stampAllStreams(ReportKey::kUdpConnectStartStamp);
        openUdpChannel();
    }
    m_tcpLink->onReady();
    m_tcpLink->keepCurrentPort();
    const u32 now = host::tickCount();
    videoRecvStatics().setFirstLoginStamp(now);
    firstVideoStatics().setProxyLoginResult(true, now);
    // Cached only now, so that the cache receives addresses at which a login has succeeded.
    m_linkManager.getProxyIPMgr()->cacheProxy(m_curAddr);

    VpInfoEvent event;
    event.m_proxyIps.push_back(proxyIpText());
    host::deliver(event);
    MediaManager::instance()->getCloudTaskManager()->resendAllTasks();
}

void VideoLink::onUdpLoginSuccess() {
    logMessage(kLogInfo, "%s %u video udp channel login successful, connId %u masterLink %s linkId",
               kTag, appIdInfo().getAppId(), m_udpLink->getConnId(), kMaster);
    // A login proves that UDP works, so checkUdpReconnect() may reopen it again if it is lost
    // later.
    m_udpOff = false;
    m_udpLink->onReady();
    m_udpLink->keepCurrentPort();
    firstVideoStatics().setUdpLoginSpent(host::tickCount());
}

void VideoLink::onLoginFailed(const LinkBase& link) {
    logMessage(kLogInfo, "%s %u video %s channel login failed, connId %u masterLink %s linkId %u",
               kTag, appIdInfo().getAppId(), channelName(channelOf(link)), link.getConnId(),
               kMaster, m_linkId);
    // Cleared first, so that onTcpClosed() counts this as a break without a login and does not
    // report a lost link to the publish manager. A failure on either channel takes this path and
    // closes both.
    m_loginOk = false;
    onTcpClosed();
}

// The state of TCP decides, whichever channel asked: closed means open, and still connecting means
// start over. Only a request from UDP, with TCP ready and UDP up, is answered on UDP. If UDP asked
// but is no longer up, the login goes out on TCP.
void VideoLink::reLoginVideoLink(const LinkBase& link) {
    const LinkStatus tcpStatus = m_tcpLink->getLinkStatus();
    logMessage(kLogInfo, "%s reLoginVideoLink, link type:%s, tcp link status:%u, udp link stats:%u",
               LogTag::kLinkStatus, channelName(channelOf(link)), static_cast<u32>(tcpStatus),
               static_cast<u32>(m_udpLink->getLinkStatus()));
    if (tcpStatus == LinkStatus::kClosed) {
        openChannel();
    } else if (tcpStatus == LinkStatus::kConnecting) {
        closeAndReopen();
    } else if (!link.isTcp() && tcpStatus == LinkStatus::kReady && isChannelUp(Channel::kUdp)) {
        loginAllStreams(Channel::kUdp);
    } else {
        loginAllStreams(Channel::kTcp);
    }
}

void VideoLink::onChannelClosed(LinkBase& link) {
    if (link.isTcp()) {
        onTcpClosed();
    } else {
        onUdpClosed();
    }
}

// The common end for a closed connection, a connect that did not start, a receive timeout and a
// failed login. Both channels are closed, and then one of three things happens: the address is
// given up to the link set, the link stays closed for want of streams, or openChannel() tries
// again.
void VideoLink::onTcpClosed() {
    const AppIdInfo& app = appIdInfo();
    logMessage(kLogInfo,
               "%s %u virAppId:%u on video tcp link closed, connId %u masterLink %s linkid %u",
               kTag, app.getAppId(), app.getOrgAppId(), m_tcpLink->getConnId(), kMaster, m_linkId);
    // Must be asked before m_loginOk is cleared below; publishers are told only of a link that had
    // logged in.
    if (m_loginOk) {
        videoApp().getPublishManager().onProxyLinkLost();
    }
    CloseChannels();

    std::string lostIp;
    if (m_curAddr.m_ip != 0) {
        // Taken now for the log, because openChannel() drops the address.
        lostIp = proxyIpText();
        // Suppose a logged-in link breaks and the same address keeps being retried. The first
        // break leaves the count at 0 and clears m_loginOk; the next, before any login, makes it 1
        // and is retried; the one after makes it 2, and the address is given up.
        m_breaksWithoutLogin += m_loginOk ? 0 : 1;
        if (m_breaksWithoutLogin >= kMaxBreaksWithoutLogin) {
            clearCurAddr();
            m_linkSet.onTcpClosed(m_linkId);
            // Leaves without a retry, as the link set has been told and this link no longer has an
            // address.
            return;
        }
        m_loginOk = false;
        m_udpOff = false;
    }

    const u32 groupCount = streamBooks().getStreamGroupIdCount();
    // While a cached proxy is being tried, the link is kept going although no stream needs it yet.
    const bool tryingCache = m_linkManager.getVideoProxyRequester()->isLoadingCacheVp();
    if (groupCount == 0 && !tryingCache) {
        logMessage(kLogInfo, "onTcpClosed StreamGroupIdsCount: %u, tryingCacheVp : %u, no retry",
                   groupCount, tryingCache);
        return;
    }
    logMessage(
        kLogInfo,
        "====== %s %u TCP channel closed unexpectly, retry connet, addr:%s, retryTime:%d linkid %u",
        kTag, app.getAppId(), lostIp.c_str(), m_breaksWithoutLogin, m_linkId);
    openChannel();
}

// Only tidies up. TCP carries on, and the timer reopens UDP through checkUdpReconnect().
void VideoLink::onUdpClosed() {
    const AppIdInfo& app = appIdInfo();
    logMessage(kLogInfo,
               "%s %u virAppId:%u on video udp link closed, connId %u masterLink %s linkid %u",
               kTag, app.getAppId(), app.getOrgAppId(), m_udpLink->getConnId(), kMaster, m_linkId);
    closeUdpChannel();
}

void VideoLink::onLinkError(LinkBase& link) {
    notifyLinkState(ProxyState::kLinkError);
    logMessage(kLogInfo,
               "%s debug-info %u tcp channel LinkError ip %s port %u, connId %u masterLink %s.\n",
               kTag, appIdInfo().getAppId(), proxyIpText().c_str(), link.getPort(),
               link.getConnId(), kMaster);
}

// Video shares the audio event and is told apart by m_media. The port is that of TCP, whichever
// channel the news concerns.
void VideoLink::notifyLinkState(u32 state) const {
    AudioLinkStateEvent event;
    event.m_media = AudioLinkStateEvent::kVideo;
    event.m_state = state;
    event.m_appId = appIdInfo().getAppId();
    event.m_ip = m_curAddr.m_ip;
    event.m_port = m_tcpLink->getPort();
    event.m_channelId = appIdInfo().getChannelId();
    host::deliver(event);
}

void VideoLink::onChannelPing(LinkBase& link) {
    sendVideoProxyPing(link);
}

void VideoLink::onPingRtt(const LinkBase& link, u32 rttMs, u32 now) {
    getLinkStatics(channelOf(link)).addRtt(rttMs, now);
    VideoLinkErrorStatics& errors = videoApp().getVideoStatics().getLinkErrorStatics();
    if (link.isTcp()) {
        // The publish manager gets round trips from TCP only; those of UDP go to the statistics
        // alone.
        videoApp().getPublishManager().onLinkPingRtt(rttMs);
        errors.onTcpRtt(rttMs);
    } else {
        errors.onUdpRtt(rttMs);
    }
}

void VideoLink::onOpenTcpChannel(LinkBase& link, int result) {
    firstVideoStatics().updateProxyLoginStatus(
        link.getIp(), link.getPort(), ProxyPortStatus::kConnecting, static_cast<u32>(result));
}

void VideoLink::onThreeShakeHands(LinkBase& link) {
    firstVideoStatics().setProxyTcpThreeShakeHandsTime(host::tickCount());
    firstVideoStatics().updateProxyLoginStatus(link.getIp(), link.getPort(),
                                               ProxyPortStatus::kConnected, 0);
}

// Failed ports are held by the link manager, so reset() does not forget them.
bool VideoLink::findFailPort(u16 port) {
    return m_linkManager.findFailPort(port, LinkKind::kMediaProxy);
}

void VideoLink::addFailPort(u16 port) {
    m_linkManager.addFailPort(port, LinkKind::kMediaProxy);
}

// Timeouts are checked before the reconnect, so that a UDP channel that has just timed out is
// already switched off and is not reopened in the same round.
void VideoLink::onTimer(u32 tick, u32 now) {
    sendUplinkSent(tick);
    checkRecvTimeouts(now);
    checkUdpReconnect(now);
    m_budget.onSecond();
}

void VideoLink::checkRecvTimeouts(u32 now) {
    // TCP comes first because its closing takes UDP down too, which normally leaves nothing for
    // the second check.
    if (m_tcpLink->isReady() && m_tcpLink->isRecvTimeout(kRecvTimeoutMs, now)) {
        logMessage(kLogInfo, "%s check tcp link receive timeout %u.", kTag, kRecvTimeoutMs);
        m_tcpLink->getLinkStatics().incRecvTimeoutCount();
        onTcpClosed();
        onLinkError(*m_tcpLink);
    }
    if (m_udpLink->isReady() && m_udpLink->isRecvTimeout(kRecvTimeoutMs, now)) {
        logMessage(kLogInfo, "%s check udp link receive timeout %u", kTag, kRecvTimeoutMs);
        m_udpLink->getLinkStatics().incRecvTimeoutCount();
        onUdpClosed();
        onLinkError(*m_tcpLink);
        // Keeps a silent UDP path from being tried over and over: onTcpLoginSuccess() and
        // checkUdpReconnect() both hold back until TCP is opened anew or a UDP login succeeds.
        m_udpOff = true;
    }
}

// UDP is only an addition to a ready TCP channel, so without one there is nothing to reopen.
void VideoLink::checkUdpReconnect(u32 now) {
    if (m_udpOff || m_udpLink->isReady() || !m_tcpLink->isReady()) {
        return;
    }
    // After an opening at 100000, the next attempt is due once the clock has passed 120000. A
    // channel that was never opened does not wait.
    if (m_lastUdpOpenTime != 0 && !seqNewer(now, m_lastUdpOpenTime + kUdpReopenIntervalMs)) {
        return;
    }
    logMessage(kLogInfo, "%s try reconnect video udp link masterLink %s", kTag, kMaster);
    // The last attempt may have connected without ever becoming ready, so it is closed before a
    // new one starts.
    closeUdpChannel();
    openUdpChannel();
}

// True from a TCP login until the channels are closed.
void VideoLink::setReloginStatus(bool loggedInAgain) {
    logMessage(kLogInfo, "%s %u set relogin status %u masterLink %s linkid %u", kTag,
               appIdInfo().getAppId(), loggedInAgain, kMaster, m_linkId);
    m_reloginStatus = loggedInAgain;
}

// Turned on with each address that openChannel() obtains and off by reset(); a mere close leaves
// it as it is.
void VideoLink::setProxySwitch(bool switched) {
    logMessage(kLogInfo, "%s %u set proxy switch %s masterLink %s linkid %u", kTag,
               appIdInfo().getAppId(), boolText(switched), kMaster, m_linkId);
    m_proxySwitch = switched;
}

void VideoLink::setWanIp(u32 ip) {
    m_tcpLink->setWanIp(ip);
}

void VideoLink::setWanPort(u16 port) {
    m_tcpLink->setWanPort(port);
}

std::string VideoLink::proxyIpText() const {
    return ipToString(m_curAddr.m_ip);
}

std::string VideoLink::localIpText() {
    // The system chooses the local address.
    return ipToString(0);
}

}  // namespace VXMediaTrans
