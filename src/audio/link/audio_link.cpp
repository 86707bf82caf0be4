// The life of an audio link's two channels. Its messages are in audio_link_messages.cpp.

#include "audio/link/audio_link.h"

#include <algorithm>

#include <vxmediatrans/events/proxy.h>

#include "audio/audio_context.h"
#include "audio/downlink/report/audio_statics.h"
#include "audio/link/audio_link_manager.h"
#include "core/state/proxy_addr_lists.h"
#include "core/state/proxy_ip_mgr.h"
#include "core/threads/transport_thread.h"
#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "net/link/tcp_link.h"
#include "net/link/udp_link.h"
#include "stats/report/first_audio_statics.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioLink;
// Waits between tries with a reserve proxy, indexed by m_reserveIndex. The last one repeats.
constexpr std::array<u32, 7> kConnectReserveProxyIntv{500, 1000, 3000, 5000, 9000, 15000, 30000};
// An address that reaches this many failures in a row is forbidden instead of going back to the
// pool.
constexpr u32 kMaxFailures = 2;
constexpr u32 kRecvTimeoutMs = 30000;
constexpr u32 kUdpReconnectMs = 15000;
constexpr u32 kVideoWaitMs = 500;
constexpr u32 kRttSpanMs = 10000;
constexpr u32 kHighRttMs = 500;
// One more high round trip in a row than this asks the owner to check for a switch.
constexpr u32 kMaxHighRtts = 4;

FirstAudioStatics& firstAudio() {
    return audio::statics().getFirstAudioStatics();
}

}  // namespace

// Only builds the two channels, without connecting. A proxy is chosen later, when a call reaches
// openChannel.
AudioLink::AudioLink(AudioLinkManager& owner, ILinkDataHandler& dataHandler, bool isMaster)
    : m_owner(owner),
      m_tcp(std::make_unique<TcpEncLink>(this, &dataHandler, TransportThread::instance())),
      m_udp(std::make_unique<UdpLink>(this, &dataHandler, TransportThread::instance())),
      m_linkStamp(host::tickCount()),
      m_isMaster(isMaster),
      m_fastAccess(isMaster),
      m_loginWaitTimer([this] { sendTcpLogin(); }) {
    setRole(isMaster);
}

AudioLink::~AudioLink() = default;

void AudioLink::setRole(bool isMaster) {
    m_isMaster = isMaster;
    m_tcp->setLinkName(isMaster ? "master audio tcp" : "slave audio tcp");
    m_udp->setLinkName(isMaster ? "master audio udp" : "slave audio udp");
}

// The role has to change before relogin, because the answers are handled by role. The high round
// trips counted as a slave are forgotten, so that they do not count against the new master.
void AudioLink::becomeMaster() {
    logMessage(kLogInfo, "%s meet switch AudioLink from slave to master.", kTag);
    setRole(true);
    relogin();
    m_highRttCount = 0;
}

void AudioLink::becomeSlave() {
    logMessage(kLogInfo, "%s meet switch AudioLink from master to slave.", kTag);
    setRole(false);
    sendTcpLeave();
    relogin();
}

// A TCP channel that is still connecting is left alone, and one is opened only if no proxy is
// chosen. A ready UDP channel that is already logged in just gets a ping, while one without a
// login goes through it again.
void AudioLink::relogin() {
    if (m_tcp->isReady()) {
        m_tcp->meetRetryFromLogin();
    } else {
        reopenIfNoAddress();
    }
    if (!m_udp->isReady()) {
        openUdpChannel();
    } else if (m_udp->hasOwnerFlag()) {
        onChannelPing(*m_udp);
    } else {
        m_udp->meetRetryFromLogin();
    }
}

// The new check leads to onCheckRes, where a slave compares the double-link setting with its login
// state and then logs in or stays without a login.
void AudioLink::onDoubleLinkChanged() {
    if (!m_udp->isReady()) {
        return;
    }
    if (!m_owner.isDoubleLink()) {
        sendUdpLeave();
    }
    onChannelConnected(*m_udp);
}

void AudioLink::onTimer(u32 now) {
    // m_reserveTime is non-zero only after a reserve proxy was tried and until one answers or the
    // channels are reset.
    if (m_reserveTime != 0 && !m_tcp->isReady() && isReserveDue(now)) {
        reopenIfNoAddress();
    }
    checkRecvTimeout(now);
}

void AudioLink::reset() {
    m_fastAccess.reset(m_isMaster);
    resetChannels();
}

// Disconnects are counted first, since only channels that are still ready count. The address goes
// back last, and the reserve waits start over.
void AudioLink::resetChannels() {
    countDisconnects();
    closeChannels();
    releaseAddress();
    m_udpConnectTime = 0;
    m_loginValues = {};
    m_proxyAvailable = false;
    m_highRttCount = 0;
    m_reserveTime = 0;
    m_reserveIndex = 0;
}

void AudioLink::closeAndReopen() {
    logMessage(kLogInfo, "%s fastAccess-debug closeAndReopen", kTag);
    m_fastAccess.reset(m_isMaster);
    countDisconnects();
    closeChannels();
    // The address was not released, so the same proxy is tried again. Only a link without one
    // picks a new proxy.
    if (m_address.m_ip != 0) {
        openTcpChannel();
    } else {
        openChannel();
    }
}

void AudioLink::countDisconnects() {
    for (LinkBase* link : {m_tcp.get(), m_udp.get()}) {
        if (link->isReady()) {
            link->getLinkStatics().incDisconnectCount();
        }
    }
}

void AudioLink::closeChannels() {
    logMessage(kLogInfo, "%s AudioLink CloseChannels, role %s", kTag, roleName());
    if (m_owner.getProxyIPMgr()->empty()) {
        m_proxyAvailable = false;
    }
    // Otherwise the timer could still send a login for a channel that has been closed.
    m_loginWaitTimer.stop();
    sendUdpLeave();
    sendTcpLeave();
    m_tcp->close();
    m_udp->close();
    m_udp->setIdleStamp(0);
}

// Judges the proxy that is being given up and decides where it goes. m_address is emptied first,
// so a second call does nothing.
void AudioLink::releaseAddress() {
    NetAddr address = std::exchange(m_address, {});
    if (address.m_ip == 0) {
        return;
    }
    // The m_rtt field serves as the failure count here. An address that comes with 0 and never
    // logged in leaves with 1 and returns to the pool; one that comes with 1 reaches 2 and is
    // forbidden. A successful answer sets the count back to 0.
    u32& failures = address.m_rtt;
    failures = std::exchange(address.m_loginOk, false) ? 0 : failures + 1;
    const bool isBad = address.m_tcpTimedOut || failures >= kMaxFailures;
    // Reserve addresses were not taken out of the pool when opened, so they are not added again
    // either.
    if (!isBad && !address.m_inReserve) {
        address.m_udpOff = false;
        m_owner.getProxyIPMgr()->add(address);
    }
    m_owner.getProxyIPMgr()->updateReserveRtt(address, /*used=*/false);
    if (isBad) {
        m_owner.addForbiddenIp(address.m_ip);
    }
}

void AudioLink::reopenIfNoAddress() {
    // An address of 0 means that no proxy is chosen. With one chosen, a running connection or
    // attempt is not disturbed.
    if (m_address.m_ip == 0) {
        openChannel();
    }
}

void AudioLink::useForcedProxies(const std::vector<NetAddr>& addresses) {
    if (addresses.empty()) {
        return;
    }
    // Goes before the clearing, because it may put the current address back into the pool. The
    // other way round, that address would end up among the forced ones.
    resetChannels();
    ProxyIPMgr& pool = *m_owner.getProxyIPMgr();
    pool.clear();
    for (const NetAddr& address : addresses) {
        printProxyAddr(LogTag::kAudioFetch, address);
        if (!pool.contains(address)) {
            pool.add(address);
        }
    }
    reopenIfNoAddress();
    // Set only now, since resetChannels has cleared it.
    m_proxyAvailable = true;
    if (m_isMaster) {
        firstAudio().setFetchSpent(host::tickCount());
    }
}

// Gives up a reserve proxy once the pool has addresses and does not list it. It opens nothing
// itself.
void AudioLink::dropVanishedReserve() {
    ProxyIPMgr& pool = *m_owner.getProxyIPMgr();
    if (m_address.m_inReserve && !pool.empty() && pool.find(m_address.m_ip) == nullptr) {
        resetChannels();
    }
}

// Takes an unused address from the pool, and a reserve proxy only if the pool is empty. If neither
// yields an address, no channel opens and m_address stays empty, so that a later reopenIfNoAddress
// tries again.
void AudioLink::openChannel() {
    m_address = {};
    const ProxyIPMgr& pool = *m_owner.getProxyIPMgr();
    if (pool.empty()) {
        m_owner.onPoolEmpty();
        m_address = takeReserve();
    } else {
        pool.getFirstUnused(m_address);
    }
    if (m_address.m_ip == 0) {
        return;
    }
    if (m_isMaster) {
        firstAudio().addProxyStatus(m_address);
    }
    openTcpChannel();
}

NetAddr AudioLink::takeReserve() {
    const u32 now = host::tickCount();
    // The first try is not delayed, since m_reserveTime is then 0. The index advances with each
    // try, so the next waits are 1000, 3000 and 5000 ms, up to 30000.
    if (m_reserveTime != 0 && !isReserveDue(now)) {
        return {};
    }
    NetAddr address = m_owner.getProxyIPMgr()->getBestReserve();
    if (address.m_ip != 0) {
        m_reserveTime = now;
        m_reserveIndex = std::min(m_reserveIndex + 1, kConnectReserveProxyIntv.size() - 1);
        logMessage(kLogInfo, "%s openChannel with reserve proxy, kConnectReserveProxyIntv = %u",
                   kTag, kConnectReserveProxyIntv[m_reserveIndex]);
    }
    return address;
}

bool AudioLink::isReserveDue(u32 now) const {
    // Unsigned subtraction keeps this right when the tick count wraps.
    return now - m_reserveTime >= kConnectReserveProxyIntv[m_reserveIndex];
}

void AudioLink::openTcpChannel() {
    m_highRttCount = 0;
    if (!m_address.m_inReserve) {
        // While in use, the address is out of the pool, so another link of the same owner cannot
        // pick it. releaseAddress puts it back if it is still good.
        m_owner.getProxyIPMgr()->erase(m_address);
    }
    m_tcp->connect(m_address.m_ip, m_address.m_tcpPorts);
    logMessage(kLogInfo, "%s open audio tcp channel ip %s port %u, connId %u role %s", kTag,
               ipToString(m_address.m_ip).c_str(), m_tcp->getPort(), m_tcp->getConnId(),
               roleName());
    audio::counters().countTcpChannelOpen();
    if (m_isMaster) {
        notifyState(ProxyState::kOpening, m_address.m_ip, m_tcp->getPort());
    }
}

void AudioLink::openUdpChannel() {
    if (m_address.m_ip == 0) {
        return;
    }
    // Starts the 15 seconds that checkUdpReconnect waits before the next attempt.
    m_udpConnectTime = host::tickCount();
    m_udp->connect(m_address.m_ip, m_address.m_udpPorts);
    logMessage(kLogInfo, "%s open audio udp channel ip %s port %u, connId %u, role %s", kTag,
               ipToString(m_address.m_ip).c_str(), m_udp->getPort(), m_udp->getConnId(),
               roleName());
}

void AudioLink::checkUdpReconnect(u32 now) {
    // Zero means that UDP has not been tried since the last reset, so no wait applies. UDP is
    // reopened only beside a ready TCP channel.
    const bool isDue = m_udpConnectTime == 0 || now - m_udpConnectTime > kUdpReconnectMs;
    if (m_udp->isReady() || !m_tcp->isReady() || !isDue) {
        return;
    }
    logMessage(kLogInfo, "%s try reconnect audio udp link", kTag);
    m_udp->close();
    sendUdpLeave();
    openUdpChannel();
}

void AudioLink::leaveUdpIfLoggedIn() {
    if (m_udp->hasOwnerFlag()) {
        sendUdpLeave();
    }
}

void AudioLink::notifyState(u32 state, u32 ip, u16 port) {
    AudioLinkStateEvent event;
    event.m_state = state;
    event.m_ip = ip;
    event.m_port = port;
    host::deliver(event);
}

void AudioLink::onChannelConnected(LinkBase& link) {
    logMessage(kLogInfo, "%s AudioLink::onChannelConnected connId %u role %s %s", kTag,
               link.getConnId(), roleName(), channelName(channelOf(link)));
    if (link.isTcp()) {
        onTcpConnected();
    } else {
        sendCheck(link);
    }
}

// A slave only checks the proxy and does not log in over TCP here. The master logs in at once, or
// waits up to 500 ms for the video duration if fast access wants it; then the timer or
// onVideoStreamNotify sends the login.
void AudioLink::onTcpConnected() {
    logMessage(kLogInfo, "%s tcp connected to audio proxy %s port %d, connId %u, role %s", kTag,
               ipToString(m_tcp->getIp()).c_str(), m_tcp->getPort(), m_tcp->getConnId(),
               roleName());
    if (!m_isMaster) {
        sendCheck(*m_tcp);
        return;
    }
    firstAudio().setProxyTcpConnectedTime(host::tickCount());
    if (VXTransMod::isQVSMode() || !m_fastAccess.wantVideoDuration()) {
        sendTcpLogin();
        return;
    }
    m_loginWaitTimer.start(kVideoWaitMs);
    logMessage(kLogInfo, "%s wait %ums for video fast vduration.(connid %u role %s)", kTag,
               kVideoWaitMs, m_tcp->getConnId(), roleName());
}

void AudioLink::onVideoStreamNotify(i32 durationMs, const VideoCaptureTimes& frames) {
    // The fast access state is asked first, so it gets the notification even on a slave or before
    // TCP is connected.
    if (m_fastAccess.onVideoStreamNotify(durationMs, frames) && m_isMaster &&
        m_tcp->isConnected()) {
        sendTcpLogin();
    }
}

void AudioLink::onChannelPing(LinkBase& link) {
    // The owner flag stands for a completed login. Without one a check takes the place of the
    // ping, and its answer still yields a round trip on a ready slave channel.
    if (link.hasOwnerFlag()) {
        sendPing(link);
    } else {
        sendCheck(link);
    }
    if (m_isMaster) {
        audio::counters().countChannelConnected(link.isTcp());
    }
}

void AudioLink::onChannelClosed(LinkBase& link) {
    const char* channel = channelName(channelOf(link));
    logMessage(kLogInfo, "%s OnChannelClosed %s channel ip %s port %u role %s", kTag, channel,
               ipToString(link.getIp()).c_str(), link.getPort(), roleName());
    logMessage(kLogInfo, "%s on audio %s link closed, role %s", kTag, channel, roleName());
    // Losing UDP leaves TCP and the proxy in use, and checkUdpReconnect can open it again. Losing
    // TCP, handled below, ends both channels and gives up the proxy.
    if (!link.isTcp()) {
        m_udp->close();
        sendUdpLeave();
        return;
    }
    closeChannels();
    releaseAddress();
    if (m_isMaster) {
        m_owner.checkMasterReady();
    }
    // The address was just released, so this moves on to another proxy, unless one has been chosen
    // in the meantime.
    reopenIfNoAddress();
}

void AudioLink::onOpenTcpChannel(LinkBase& link, int result) {
    if (m_isMaster) {
        firstAudio().updateProxyLoginStatus(link.getIp(), link.getPort(),
                                            ProxyPortStatus::kConnecting, static_cast<u32>(result));
    }
}

void AudioLink::onThreeShakeHands(LinkBase& link) {
    if (m_isMaster) {
        firstAudio().setProxyTcpThreeShakeHandsTime(host::tickCount());
        firstAudio().updateProxyLoginStatus(link.getIp(), link.getPort(),
                                            ProxyPortStatus::kConnected, 0);
    }
}

bool AudioLink::findFailPort(u16 port) {
    return m_owner.findFailPort(port, LinkKind::kMediaProxy);
}

void AudioLink::addFailPort(u16 port) {
    m_owner.addFailPort(port, LinkKind::kMediaProxy);
}

// For a master, only the UDP answer matters here and leads to the login, since TCP logs in without
// a check. For a slave, the first TCP answer makes the channel ready without a login, and later
// ones are round-trip samples.
void AudioLink::onCheckRes(u32 rttMs, u32 now, LinkBase& link) {
    logMessage(kLogInfo, "%s recv %s check res, rtt %u, connId %u, role %s, %s:%hu.", kTag,
               channelName(channelOf(link)), rttMs, link.getConnId(), roleName(),
               ipToString(link.getIp()).c_str(), link.getPort());
    if (m_isMaster) {
        if (!link.isTcp()) {
            sendUdpLogin();
        }
    } else if (!link.isTcp()) {
        onSlaveUdpCheckRes(rttMs, now);
    } else if (link.isReady()) {
        onRtt(link, rttMs, now);
    } else {
        onTcpAnswered(/*loggedIn=*/false);
    }
}

// If the login state already fits the double-link setting, the answer is just a sample. With
// double link on, a missing login is sent; with it off, a channel that is not ready becomes ready
// without one. A channel that is ready and still logged in with double link off is left as it is.
void AudioLink::onSlaveUdpCheckRes(u32 rttMs, u32 now) {
    const bool wantsLogin = m_owner.isDoubleLink();
    if (m_udp->isReady() && wantsLogin == m_udp->hasOwnerFlag()) {
        onRtt(*m_udp, rttMs, now);
    } else if (wantsLogin) {
        sendUdpLogin();
    } else if (!m_udp->isReady()) {
        onUdpAnswered(/*loggedIn=*/false);
    }
}

void AudioLink::onTcpAnswered(bool loggedIn) {
    // Makes releaseAddress clear the failure count when this proxy is given up later.
    m_address.m_loginOk = true;
    m_reserveTime = 0;
    m_reserveIndex = 0;
    // UDP is first opened here, once the proxy has answered on TCP.
    if (!m_udp->isReady()) {
        openUdpChannel();
    }
    // Set before onReady, so the login state is already right when the channel becomes ready.
    if (loggedIn) {
        m_tcp->setOwnerFlag();
    }
    m_tcp->onReady();
    m_tcp->keepCurrentPort();
    if (!m_address.m_inReserve) {
        m_owner.getProxyIPMgr()->updateReserveRtt(m_address, /*used=*/true);
    }
}

void AudioLink::onUdpAnswered(bool loggedIn) {
    m_address.m_udpOff = false;
    if (loggedIn) {
        m_udp->setOwnerFlag();
    }
    m_udp->onReady();
    m_udp->keepCurrentPort();
}

void AudioLink::onLoginSuccess(LinkBase& link) {
    m_proxyAvailable = true;
    if (link.isTcp()) {
        onTcpAnswered(/*loggedIn=*/true);
    } else {
        onUdpAnswered(/*loggedIn=*/true);
    }
    if (m_isMaster) {
        m_owner.leaveSlaveUdp();
        if (link.isTcp()) {
            audio::counters().onNewMasterChannelLogined();
            firstAudio().setProxyLoginResult(true, host::tickCount());
        } else {
            firstAudio().setUdpLoginSpent(host::tickCount());
        }
    }
    // A proxy that accepts a login is no longer forbidden, whatever happened with it before.
    m_owner.deleteForbiddenIp(m_address.m_ip);
}

// Handled like a lost channel. For TCP this counts as a failure of the address, unless it had
// answered before, and the next proxy is tried; for UDP only that channel ends.
void AudioLink::onLoginFailed(LinkBase& link) {
    if (m_isMaster && link.isTcp()) {
        firstAudio().setProxyLoginResult(false, host::tickCount());
    }
    link.close();
    onChannelClosed(link);
}

void AudioLink::onRtt(LinkBase& link, u32 rttMs, u32 now) {
    link.getLinkStatics().addRtt(rttMs, now);
    if (m_isMaster) {
        audio::counters().countFirstPingAnswer(link.isTcp());
    }
    // Both channels share this count, and one round trip of 500 ms or less clears it. The fifth
    // high one in a row calls checkSwitch, and so does each further one until the count is
    // cleared.
    m_highRttCount = rttMs > kHighRttMs ? m_highRttCount + 1 : 0;
    if (isHighRtt()) {
        m_owner.checkSwitch(now);
    }
}

void AudioLink::checkRecvTimeout(u32 now) {
    if (m_tcp->isReady() && m_tcp->isRecvTimeout(kRecvTimeoutMs, now)) {
        logMessage(kLogInfo, "%s check tcp link receive timeout, role %s.", kTag, roleName());
        m_tcp->getLinkStatics().incRecvTimeoutCount();
        // Has to be set before the close, where releaseAddress reads it and forbids the address at
        // once, however few failures it has.
        m_address.m_tcpTimedOut = true;
        onChannelClosed(*m_tcp);
    }
    if (m_udp->isReady() && m_udp->isRecvTimeout(kRecvTimeoutMs, now)) {
        logMessage(kLogInfo, "%s check udp link receive timeout", kTag);
        m_udp->getLinkStatics().incRecvTimeoutCount();
        m_address.m_udpOff = true;
        onChannelClosed(*m_udp);
    }
    // A slave also leaves a proxy whose TCP works but whose UDP does not. Reserve proxies are
    // exempt.
    if (!m_isMaster && !m_address.m_inReserve && isUdpUnstable(kRecvTimeoutMs, now)) {
        logMessage(kLogInfo, "%s meet try new slave proxy, since udp not stable.", kTag);
        m_address.m_loginOk = false;
        // Together with the cleared login flag this makes releaseAddress count 2 + 1 = 3 failures,
        // so the address is forbidden and not picked again right away.
        m_address.m_rtt = kMaxFailures;
        resetChannels();
        reopenIfNoAddress();
    }
}

// Unlike the check for a ready channel above, this also covers UDP that never became ready and has
// been idle.
bool AudioLink::isUdpUnstable(u32 timeoutMs, u32 now) const {
    return m_udp->isRecvTimeout(timeoutMs, now) || (!m_udp->isReady() && m_udp->isIdle(now));
}

// Needs a ready channel and at least three samples from the last 10 seconds, averaging 1 to 199
// ms. An average of 0 does not count as good.
bool AudioLink::isRttGood(Channel channel, u32 now) const {
    constexpr u32 kGoodRttLimitMs = 200;
    constexpr u32 kMinSamples = 3;
    u32 samples = 0;
    const u32 rttMs = getLinkStatics(channel).getRttAverageWithin(kRttSpanMs, now, samples);
    return isChannelReady(channel) && samples >= kMinSamples && rttMs > 0 &&
           rttMs < kGoodRttLimitMs;
}

bool AudioLink::isHighRtt() const {
    return m_highRttCount > kMaxHighRtts;
}

// True only when no proxy is in use and the pool has nothing left to offer.
bool AudioLink::isAddressExhausted() const {
    return m_address.m_ip == 0 && m_owner.getProxyIPMgr()->isAllEmpty();
}

// The sample count is dropped, so a caller cannot tell how many round trips the average rests on.
u32 AudioLink::getAverageRtt(u32 now) const {
    u32 samples = 0;
    return liveStatics().getRttAverageWithin(kRttSpanMs, now, samples);
}

}  // namespace VXMediaTrans
