#include "net/link/link_base.h"

#include <algorithm>
#include <random>
#include <utility>

#include "core/media_manager.h"
#include "core/threads/transport_thread.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/sequence.h"
#include "foundation/system/address_utils.h"
#include "net/net_module.h"
#include "net/network_emulator.h"

namespace VXMediaTrans {

namespace {

constexpr u32 kPingIntervalMs = 3000;
constexpr u32 kIdleAfterMs = 59999;
constexpr size_t kMaxNameLength = 255;
constexpr u32 kBindAttempts = 100;
constexpr u32 kFirstLocalPort = 6000;
constexpr u32 kLocalPortCount = 26767;

NetworkEmulator* emulator() {
    MediaManager* manager = MediaManager::instance();
    return manager != nullptr ? manager->getNetworkEmulator() : nullptr;
}

bool hasElapsed(u32 since, u32 spanMs, u32 now) {
    return since != 0 && seqNewer(now, since) && now - since > spanMs;
}

void shufflePorts(std::deque<u16>& ports) {
    std::ranges::shuffle(ports, std::minstd_rand(std::random_device{}()));
}

}  // namespace

LinkBase::LinkBase(const Traits& traits, std::vector<LayerDesc> layers, ILinkHandler* handler,
                   ILinkDataHandler* dataHandler, TransportThread* thread, u32 value)
    : m_traits(traits),
      m_handler(handler),
      m_dataHandler(dataHandler),
      m_thread(thread),
      m_value(value),
      m_layers(std::move(layers)),
      m_pingTimer([this] { onPingTimer(); }),
      m_loginTimer([this] { onLoginTimeout(); }) {}

LinkBase::~LinkBase() {
    retire();
}

void LinkBase::retire() {
    {
        const std::lock_guard lock(m_stateLock);
        m_retired = true;  // an error handled meanwhile on the transport thread must not reconnect
    }
    close();
    if (m_thread != nullptr) {
        m_thread->forgetLink(*this);
    }
    m_pingTimer.stop();
    m_loginTimer.stop();
    if (m_thread != nullptr) {
        // A login timeout that was reconnecting the link when it retired has added its connection.
        m_thread->forgetLink(*this);
    }
}

bool LinkBase::connect(u32 ip, const std::vector<u16>& ports, u32 localIp) {
    close();
    {
        const std::lock_guard lock(m_stateLock);
        m_layerFailCount = 0;
        m_ip = ip;
        m_port = 0;
        m_peerIp = ip;
        m_peerPort = 0;
        m_localIp = localIp;
        m_ports.assign(ports.begin(), ports.end());
        shufflePorts(m_ports);
    }
    return tryConnect() == Attempt::kStarted;
}

LinkBase::Attempt LinkBase::tryConnect() {
    if (isTcp()) {
        moveFailedPortsBack();
    }
    {
        const std::lock_guard lock(m_stateLock);
        if (m_retired || hasConn()) {
            return Attempt::kPreempted;
        }
        const bool givenUp = m_traits.maxLayerFails && m_layerFailCount >= *m_traits.maxLayerFails;
        if (givenUp || !takeNextPort()) {
            return Attempt::kFailed;
        }
    }
    // The net module is called without the lock: it arms timers of its own, and the timer set
    // fires them under its lock, from which the link's login timer takes the state lock.
    return isTcp() ? doConnect() : connectFromFreeLocalPort();
}

void LinkBase::moveFailedPortsBack() {
    std::unique_lock lock(m_stateLock);
    std::deque<u16> ports = m_ports;
    lock.unlock();

    // The owner is asked without the lock, since it calls links under locks of its own.
    if (ports.empty() || !m_handler->findFailPort(ports.front())) {
        return;
    }
    std::deque<u16> reordered = ports;
    std::ranges::stable_partition(reordered,
                                  [this](u16 port) { return !m_handler->findFailPort(port); });
    lock.lock();
    if (m_ports == ports) {
        m_ports = std::move(reordered);
    }
}

bool LinkBase::takeNextPort() {
    if (m_ports.empty()) {
        return false;
    }
    if (!isTcp()) {
        shufflePorts(m_ports);
    }
    m_port = m_ports.front();
    m_peerPort = m_ports.front();
    m_ports.pop_front();
    return true;
}

LinkBase::Attempt LinkBase::connectFromFreeLocalPort() {
    if (m_localIp == 0) {
        m_localIp = VXMediaTrans::getLocalIp();
    }
    for (u32 bind = 0; bind < kBindAttempts; ++bind) {
        m_localPort = static_cast<u16>(randomBelow(kLocalPortCount) + kFirstLocalPort);
        const Attempt attempt = doConnect();
        if (attempt == Attempt::kStarted) {
            logMessage(kLogInfo, "%s %s bind udp ip:%s port:%u success, connId %u", LogTag::kLink,
                       name().c_str(), ipToBracketString(m_localIp).c_str(), getLocalPort(),
                       getConnId());
        }
        if (attempt != Attempt::kFailed) {
            return attempt;  // a link that another caller has taken is not ours to bind again
        }
    }

    m_localIp = 0;
    m_localPort = 0;
    const Attempt attempt = doConnect();
    logMessage(kLogInfo, "%s %s bind udp ip:0.0.0.0 port:0 success, connId %u", LogTag::kLink,
               name().c_str(), getConnId());
    return attempt;
}

LinkBase::Attempt LinkBase::doConnect() {
    const i32 connId = netCreateConn(prepareConnParams());
    if (connId == kNoConnId) {
        return Attempt::kFailed;
    }
    const int result = netConnect(connId);
    if (!isTcp() && result != 0) {
        netCloseConn(connId);
        return Attempt::kFailed;
    }
    bool adopted = false;
    {
        const std::lock_guard lock(m_stateLock);
        // Another thread may have connected the link meanwhile, or it may be on its way out.
        adopted = !m_retired && !hasConn();
        if (adopted) {
            m_connId = connId;
            logMessage(kLogInfo, "%s %s link connect connId %u type %s ip %s port %u, localPort %u",
                       LogTag::kLink, name().c_str(), connId, transportName(), ipText().c_str(),
                       getPort(), getLocalPort());
            setStatus(LinkStatus::kConnecting);
            if (!isTcp() && m_idleStamp == 0) {
                m_idleStamp = host::tickCount();
            }
            m_statics.countReconnectAttempt();
        }
    }
    if (!adopted) {
        netCloseConn(connId);
        return Attempt::kPreempted;
    }
    if (isTcp()) {
        m_handler->onOpenTcpChannel(*this, result);
    }
    m_loginTimer.start(m_traits.loginTimeoutMs);
    if (m_thread != nullptr) {
        m_thread->addConnection(connId, this);
        if (NetworkEmulator* hooks = emulator()) {
            hooks->addLink(*this);
        }
    }
    if (!isTcp()) {
        onConnectedEvent(connId);
    }
    return Attempt::kStarted;
}

ConnParams LinkBase::prepareConnParams() const {
    const std::lock_guard lock(m_stateLock);
    return {.sockType = m_traits.sockType,
            .bindLocal = m_traits.bindLocal,
            .localPort = m_localPort,
            .remoteIp = m_ip,
            .remotePort = m_port,
            .sink = m_thread,
            .layers = m_layers};
}

void LinkBase::setLayers(std::vector<LayerDesc> layers) {
    const std::lock_guard lock(m_stateLock);
    m_layers = std::move(layers);
}

void LinkBase::close() {
    closeConn(std::nullopt);
}

bool LinkBase::closeConn(std::optional<i32> onlyConnId) {
    i32 connId = kNoConnId;
    {
        const std::lock_guard lock(m_stateLock);
        connId = m_connId;
        if (connId == kNoConnId || (onlyConnId && *onlyConnId != connId)) {
            return false;
        }
        logMessage(kLogInfo, "%s %s link close connId %u type %s ip %s port %u", LogTag::kLink,
                   name().c_str(), connId, transportName(), ipText().c_str(), getPort());
        setStatus(LinkStatus::kClosed);
        m_connId = kNoConnId;
        m_ownerFlag = false;
        m_idleStamp = 0;
        m_statics.onLinkDisconnected(host::tickCount());
    }
    // Unlocked: the timers fire under the timer set's lock and the transport thread visits the link
    // with its events, and both take the link's lock; stopping and removal wait for them.
    stopTimersIfClosed();
    releaseConn(connId);
    return true;
}

void LinkBase::stopTimersIfClosed() {
    // Another thread may have connected again since, and armed them for its connection.
    if (!hasConn()) {
        m_pingTimer.stop();
        m_loginTimer.stop();
    }
}

void LinkBase::releaseConn(i32 connId) {
    if (m_thread != nullptr) {
        m_thread->removeConnection(connId);
        if (NetworkEmulator* hooks = emulator()) {
            hooks->removeLink(*this);
        }
    }
    netCloseConn(connId);
}

void LinkBase::onConnectedEvent(i32 connId) {
    {
        const std::lock_guard lock(m_stateLock);
        if (connId != m_connId || m_status != LinkStatus::kConnecting) {
            // A UDP link does not wait for this event, so it always gets one too many.
            if (isTcp()) {
                logMessage(kLogInfo, "%s %s !!!bug on link onConnected connId %u %u type %s",
                           LogTag::kLink, name().c_str(), static_cast<u32>(connId),
                           static_cast<u32>(getLinkStatus()), transportName());
            }
            return;
        }
        logMessage(kLogInfo, "%s %s link onconnected evt connId %u %s:%hu type %s", LogTag::kLink,
                   name().c_str(), getConnId(), ipText().c_str(), getPort(), transportName());
        setStatus(LinkStatus::kConnected);
        m_lastRecvTime = host::tickCount();
        m_statics.setLastRecvTime(m_lastRecvTime);
    }
    if (!m_retired) {
        m_handler->onChannelConnected(*this);
    }
}

void LinkBase::onErrorEvent(i32 connId) {
    u16 port = 0;
    bool wasReady = false;
    {
        const std::lock_guard lock(m_stateLock);
        if (connId != m_connId) {
            return;  // for a connection that the link has closed since
        }
        logMessage(kLogInfo, "%s %s link onerror evt connId %u %s:%hu", LogTag::kLink,
                   name().c_str(), getConnId(), ipText().c_str(), getPort());
        port = m_port;
        wasReady = isReady();
        if (isTcp()) {
            ++m_layerFailCount;
        }
    }
    if (isTcp()) {
        m_handler->addFailPort(port);
        m_handler->onLinkError(*this);
    }
    if (wasReady) {
        m_statics.incDisconnectCount();
    }
    // A thread that closed the link before its connection is dropped here, or that reconnected it
    // since, has the last word, and a link on its way out tells its owner nothing more.
    if (closeConn(connId) && tryConnect() == Attempt::kFailed && !m_retired) {
        m_handler->onChannelClosed(*this);
    }
}

void LinkBase::onLoginTimeout() {
    i32 connId = kNoConnId;
    {
        const std::lock_guard lock(m_stateLock);
        const LinkStatus status = m_status;
        if (hasConn() && (status == LinkStatus::kConnecting || status == LinkStatus::kConnected)) {
            connId = m_connId;
            logMessage(kLogInfo, "%s %s link login timeout connId %u %s:%hu type %s,timeout %u.",
                       LogTag::kLink, name().c_str(), getConnId(), ipText().c_str(), getPort(),
                       transportName(), m_traits.loginTimeoutMs);
        }
    }
    if (connId == kNoConnId) {
        m_loginTimer.stop();  // armed for a connection that is gone, or logged in meanwhile
        return;
    }
    onErrorEvent(connId);
}

void LinkBase::onPingTimer() {
    if (isReady()) {
        m_handler->onChannelPing(*this);
    } else {
        m_pingTimer.stop();  // armed for a connection that is gone
    }
}

void LinkBase::onReady() {
    {
        const std::lock_guard lock(m_stateLock);
        if (!hasConn()) {
            if (!isTcp()) {
                logMessage(kLogInfo, "onReady() %s %s link ready connId %u %s:%u type %s",
                           LogTag::kLink, name().c_str(), getConnId(), ipText().c_str(), getPort(),
                           transportName());
            }
            return;
        }
        logMessage(kLogInfo, "%s %s link ready connId %u %s:%u type %s", LogTag::kLink,
                   name().c_str(), getConnId(), ipText().c_str(), getPort(), transportName());
        setStatus(LinkStatus::kReady);
        const u32 now = host::tickCount();
        m_lastRecvTime = now;
        m_statics.onLinkConnected(now);
        m_layerFailCount = 0;
        m_idleStamp = 0;
    }
    m_loginTimer.stop();
    m_pingTimer.start(kPingIntervalMs);
    m_handler->onChannelPing(*this);
}

void LinkBase::meetRetryFromLogin() {
    {
        const std::lock_guard lock(m_stateLock);
        if (!isReady()) {
            return;
        }
        logMessage(kLogInfo, "%s %s meet retry from login routine.(connid %u %s:%hu)",
                   LogTag::kLink, name().c_str(), getConnId(), ipText().c_str(), getPort());
        setStatus(LinkStatus::kConnected);
    }
    m_pingTimer.stop();
    m_loginTimer.start(m_traits.loginTimeoutMs);
    m_handler->onChannelConnected(*this);
}

void LinkBase::onData(const u8* data, u32 length, u32 recvTime, u32 now) {
    if (m_dataHandler != nullptr) {
        m_dataHandler->onData(data, length, recvTime, *this, now);
    }
}

void LinkBase::onRecvActivity() {
    m_lastRecvTime = host::lastTickCount();
    m_statics.setLastRecvTime(m_lastRecvTime);
    m_statics.countRecv();
}

void LinkBase::onThreeShakeHands() {
    m_handler->onThreeShakeHands(*this);
}

u32 LinkBase::send(u32 uri, const Marshallable& message, bool force) {
    const std::lock_guard lock(m_sendLock);
    if (!buildFrame(uri, message)) {
        logMessage(kLogInfo, "%s in LinkBase::send, uri %u %u", LogTag::kProtocolError, uri >> 8,
                   uri & 0xff);
        return 0;
    }
    if (!isReady() && !force) {
        logMessage(kLogInfo, "%s %s !!!bug in func %s connId %u uri %u %u", LogTag::kLink,
                   name().c_str(), "VXMediaTrans::LinkBase::send", getConnId(), uri >> 8,
                   uri & 0xff);
        return 0;
    }
    sendRaw(m_writer.bytes());
    m_statics.countSend();
    return m_writer.size();
}

u32 LinkBase::sendTo(u32 ip, u16 port, u32 uri, const Marshallable& message) {
    const std::lock_guard lock(m_sendLock);
    if (!buildFrame(uri, message)) {
        logMessage(kLogInfo, "%s in LinkBase::send, ip %u port %u uri %u %u",
                   LogTag::kProtocolError, ip, port, uri >> 8, uri & 0xff);
        return 0;
    }
    sendRaw(m_writer.bytes(), SockAddr(ip, port));
    return m_writer.size();
}

bool LinkBase::buildFrame(u32 uri, const Marshallable& message) {
    m_writer.reset();
    m_writer.marshal(uri, message);
    m_writer.writeHeader();
    return !m_writer.hasError();
}

void LinkBase::sendRaw(std::string_view bytes, const SockAddr& peer) {
    const i32 connId = m_connId;
    const std::span packet(reinterpret_cast<const u8*>(bytes.data()), bytes.size());
    NetworkEmulator* hooks = emulator();
    if (hooks != nullptr && hooks->filterSend(connId, packet, peer)) {
        return;
    }
    NetBufferPtr buffer = netAllocBuffer(packet);
    buffer->m_peer = peer;
    netSendConn(connId, std::move(buffer));
}

bool LinkBase::isRecvTimeout(u32 timeoutMs, u32 now) const {
    return hasElapsed(m_lastRecvTime, timeoutMs, now);
}

bool LinkBase::isIdle(u32 now) const {
    return !isTcp() && hasElapsed(m_idleStamp, kIdleAfterMs, now);
}

void LinkBase::removePort() {
    const std::lock_guard lock(m_stateLock);
    std::erase(m_ports, getPort());
}

void LinkBase::keepCurrentPort() {
    const std::lock_guard lock(m_stateLock);
    if (std::ranges::find(m_ports, getPort()) == m_ports.end()) {
        m_ports.push_back(m_port);
    }
}

void LinkBase::setLinkName(std::string_view name) {
    const std::lock_guard lock(m_nameLock);
    m_name = name.substr(0, kMaxNameLength);
}

void LinkBase::setStatus(LinkStatus status) {
    m_status = status;
    logStatus(status);
}

void LinkBase::logStatus(LinkStatus status) const {
    logMessage(kLogInfo, "%s %s set link status, connId %u %s:%hu status %u", LogTag::kLink,
               name().c_str(), getConnId(), ipText().c_str(), getPort(), static_cast<u32>(status));
}

std::string LinkBase::name() const {
    const std::lock_guard lock(m_nameLock);
    return m_name;
}

std::string LinkBase::ipText() const {
    return ipToBracketString(m_ip);
}

}  // namespace VXMediaTrans
