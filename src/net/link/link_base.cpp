#include "net/link/link_base.h"

#include <algorithm>
#include <random>
#include <utility>

#include "core/media_manager.h"
#include "core/threads/transport_thread.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/object_pool.h"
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
        m_ownerCalls.retire();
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
    m_ownerCalls.waitUntilIdle();
}

bool LinkBase::connect(u32 ip, const std::vector<u16>& ports, u32 localIp) {
    i32 closed = kNoConnId;
    u64 generation = 0;
    {
        const std::lock_guard lock(m_stateLock);
        // The new generation begins before the close is logged: what the old one does after that
        // line reaches nobody.
        generation = beginGenerationLocked();
        closed = detachConnLocked(std::nullopt);
        m_layerFailCount = 0;
        m_ip = ip;
        m_port = 0;
        m_peerIp = ip;
        m_peerPort = 0;
        m_localIp = localIp;
        m_ports.assign(ports.begin(), ports.end());
        shufflePorts(m_ports);
    }
    finishClose(closed);
    return tryConnect(generation) == Outcome::kStarted;
}

u64 LinkBase::beginGenerationLocked() {
    ++m_generation;
    m_ownerCalls.beginGeneration(m_generation);
    return m_generation;
}

bool LinkBase::isCurrent(u64 generation) const {
    const std::lock_guard lock(m_stateLock);
    return isCurrentLocked(generation);
}

u64 LinkBase::currentGeneration() const {
    const std::lock_guard lock(m_stateLock);
    return m_generation;
}

void LinkBase::callOwner(u64 generation, const std::function<void()>& ownerCall) {
    m_ownerCalls.call(generation, ownerCall);
}

LinkBase::Outcome LinkBase::tryConnect(u64 generation) {
    if (isTcp()) {
        moveFailedPortsBack(generation);
    }
    Attempt attempt{.generation = generation};
    {
        const std::lock_guard lock(m_stateLock);
        if (!isCurrentLocked(generation) || hasConn()) {
            return Outcome::kPreempted;
        }
        const bool givenUp = m_traits.maxLayerFails && m_layerFailCount >= *m_traits.maxLayerFails;
        if (givenUp || !takeNextPort()) {
            return Outcome::kFailed;
        }
        attempt.ip = m_ip;
        attempt.port = m_port;
        attempt.localIp = m_localIp;
    }
    // The net module is called without the lock: it arms timers of its own, and arming one waits
    // while its callback runs, which takes locks of its own.
    return isTcp() ? doConnect(attempt) : connectFromFreeLocalPort(attempt);
}

void LinkBase::moveFailedPortsBack(u64 generation) {
    std::unique_lock lock(m_stateLock);
    if (!isCurrentLocked(generation)) {
        return;  // the owner hears nothing of an attempt that is not the link's
    }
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
    if (isCurrentLocked(generation) && m_ports == ports) {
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

LinkBase::Outcome LinkBase::connectFromFreeLocalPort(Attempt& attempt) {
    if (attempt.localIp == 0) {
        attempt.localIp = VXMediaTrans::getLocalIp();
    }
    for (u32 bind = 0; bind < kBindAttempts; ++bind) {
        attempt.localPort = static_cast<u16>(randomBelow(kLocalPortCount) + kFirstLocalPort);
        const Outcome outcome = doConnect(attempt);
        if (outcome == Outcome::kStarted) {
            logMessage(kLogInfo, "%s %s bind udp ip:%s port:%u success, connId %u", LogTag::kLink,
                       name().c_str(), ipToBracketString(attempt.localIp).c_str(),
                       attempt.localPort, attempt.connId);
        }
        if (outcome != Outcome::kFailed) {
            return outcome;  // a link that another caller has taken is not ours to bind again
        }
        if (!isCurrent(attempt.generation)) {
            return Outcome::kPreempted;
        }
    }

    attempt.localIp = 0;
    attempt.localPort = 0;
    const Outcome outcome = doConnect(attempt);
    if (outcome != Outcome::kPreempted) {
        logMessage(kLogInfo, "%s %s bind udp ip:0.0.0.0 port:0 success, connId %u", LogTag::kLink,
                   name().c_str(), attempt.connId);
    }
    return outcome;
}

LinkBase::Outcome LinkBase::doConnect(Attempt& attempt) {
    attempt.connId = netCreateConn(prepareConnParams(attempt));
    if (attempt.connId == kNoConnId) {
        return Outcome::kFailed;
    }
    const i32 connId = attempt.connId;
    int result = 0;
    bool adopted = false;
    if (isTcp()) {
        // Taken before its connect begins, so that the connection's first events find the link
        // on whichever thread it connects.
        {
            const std::lock_guard lock(m_stateLock);
            adopted = adoptLocked(attempt);
        }
        if (adopted) {
            result = netConnect(connId);
        }
    } else {
        result = netConnect(connId);
        if (result != 0) {
            netCloseConn(connId);
            return Outcome::kFailed;
        }
        const std::lock_guard lock(m_stateLock);
        adopted = adoptLocked(attempt);
    }
    if (!adopted) {
        attempt.connId = kNoConnId;
        netCloseConn(connId);
        return Outcome::kPreempted;
    }
    m_loginTimer.start(m_traits.loginTimeoutMs);
    {
        const std::lock_guard lock(m_stateLock);
        adopted = isCurrentLocked(attempt.generation) && isConnId(connId);
    }
    if (!adopted) {
        // Closed by another thread before the timer was armed: it has unregistered the connection.
        stopTimersIfClosed();
        return Outcome::kPreempted;
    }
    if (isTcp()) {
        callOwner(attempt.generation,
                  [this, result] { m_handler->onOpenTcpChannel(*this, result); });
        replayEarlyEvents(connId, 0);
    } else {
        replayEarlyEvents(connId, kEarlyConnected);  // a UDP link is connected at once
    }
    return Outcome::kStarted;
}

bool LinkBase::holdsEarlyEventLocked(i32 connId, u8 event) {
    if (connId == kNoConnId || connId != m_openingConnId) {
        return false;
    }
    m_earlyEvents |= event;
    return true;
}

void LinkBase::replayEarlyEvents(i32 connId, u8 events) {
    {
        const std::lock_guard lock(m_stateLock);
        if (m_openingConnId == connId) {
            m_openingConnId = kNoConnId;
            events |= m_earlyEvents;
            m_earlyEvents = 0;
        }
    }
    if ((events & kEarlyConnected) != 0) {
        onConnectedEvent(connId);
    }
    if ((events & kEarlyShakeHands) != 0) {
        onThreeShakeHands();
    }
    if ((events & kEarlyError) == 0) {
        return;
    }
    if (m_thread == nullptr) {
        onErrorEvent(connId);
        return;
    }
    // Back to the transport thread, which handles it after connect() has answered, as it does an
    // error that comes later: the owner hears "closed" neither within connect() nor on its thread.
    PoolPtr<NetMsgInfo> error = ObjectPool<NetMsgInfo>::acquire();
    error->m_connId = connId;
    error->m_type = NetMsgType::kError;
    m_thread->postNetPacket(std::move(error));
}

bool LinkBase::adoptLocked(const Attempt& attempt) {
    // A later connect or close may have taken the link meanwhile, or it may be on its way out.
    if (!isCurrentLocked(attempt.generation) || hasConn()) {
        return false;
    }
    m_connId = attempt.connId;
    m_openingConnId = attempt.connId;
    m_earlyEvents = 0;
    m_localIp = attempt.localIp;
    m_localPort = attempt.localPort;
    logMessage(kLogInfo, "%s %s link connect connId %u type %s ip %s port %u, localPort %u",
               LogTag::kLink, name().c_str(), attempt.connId, transportName(), ipText().c_str(),
               getPort(), getLocalPort());
    setStatus(LinkStatus::kConnecting);
    if (!isTcp() && m_idleStamp == 0) {
        m_idleStamp = host::tickCount();
    }
    m_statics.countReconnectAttempt();
    // Registered together with the taking, so that a close, which unregisters, always finds it.
    if (m_thread != nullptr) {
        m_thread->addConnection(attempt.connId, this);
        if (NetworkEmulator* hooks = emulator()) {
            hooks->addLink(*this);
        }
    }
    return true;
}

ConnParams LinkBase::prepareConnParams(const Attempt& attempt) const {
    const std::lock_guard lock(m_stateLock);
    return {.sockType = m_traits.sockType,
            .bindLocal = m_traits.bindLocal,
            .localPort = attempt.localPort,
            .remoteIp = attempt.ip,
            .remotePort = attempt.port,
            .sink = m_thread,
            .layers = m_layers};
}

void LinkBase::setLayers(std::vector<LayerDesc> layers) {
    const std::lock_guard lock(m_stateLock);
    m_layers = std::move(layers);
}

void LinkBase::close() {
    closeConn(std::nullopt, true);
}

bool LinkBase::closeConn(std::optional<i32> onlyConnId, bool newGeneration) {
    i32 connId = kNoConnId;
    {
        const std::lock_guard lock(m_stateLock);
        if (newGeneration) {
            beginGenerationLocked();
        }
        connId = detachConnLocked(onlyConnId);
    }
    finishClose(connId);
    return connId != kNoConnId;
}

i32 LinkBase::detachConnLocked(std::optional<i32> onlyConnId) {
    const i32 connId = m_connId;
    if (connId == kNoConnId || (onlyConnId && *onlyConnId != connId)) {
        return kNoConnId;
    }
    logMessage(kLogInfo, "%s %s link close connId %u type %s ip %s port %u", LogTag::kLink,
               name().c_str(), connId, transportName(), ipText().c_str(), getPort());
    setStatus(LinkStatus::kClosed);
    m_connId = kNoConnId;
    m_openingConnId = kNoConnId;
    m_earlyEvents = 0;
    m_ownerFlag = false;
    m_idleStamp = 0;
    m_statics.onLinkDisconnected(host::tickCount());
    return connId;
}

void LinkBase::finishClose(i32 connId) {
    if (connId == kNoConnId) {
        return;
    }
    // Unlocked: the link's timer callbacks and the transport thread's visits with events take the
    // link's lock, and stopping the timers and removing the connection wait for them.
    stopTimersIfClosed();
    releaseConn(connId);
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
    u64 generation = 0;
    {
        const std::lock_guard lock(m_stateLock);
        if (holdsEarlyEventLocked(connId, kEarlyConnected)) {
            return;
        }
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
        generation = m_generation;
    }
    callOwner(generation, [this] { m_handler->onChannelConnected(*this); });
}

void LinkBase::onErrorEvent(i32 connId, bool isCut) {
    u16 port = 0;
    bool wasReady = false;
    u64 generation = 0;
    {
        const std::lock_guard lock(m_stateLock);
        if (connId != m_connId) {
            return;  // for a connection that the link has closed since
        }
        if (holdsEarlyEventLocked(connId, kEarlyError)) {
            return;
        }
        logMessage(kLogInfo, "%s %s link onerror evt connId %u %s:%hu", LogTag::kLink,
                   name().c_str(), getConnId(), ipText().c_str(), getPort());
        port = m_port;
        wasReady = isReady();
        m_lastWasCut = isCut;
        if (isTcp()) {
            ++m_layerFailCount;
        }
        generation = m_generation;
    }
    if (isTcp()) {
        callOwner(generation, [this, port] { m_handler->addFailPort(port); });
        callOwner(generation, [this] { m_handler->onLinkError(*this); });
    }
    if (wasReady) {
        m_statics.incDisconnectCount();
    }
    // The reconnect belongs to the generation of the failed connection: a thread that closed or
    // connected the link since has the last word, and the owner hears nothing of this one.
    if (closeConn(connId, false) && tryConnect(generation) == Outcome::kFailed) {
        callOwner(generation, [this] { m_handler->onChannelClosed(*this); });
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
        callOwner(currentGeneration(), [this] { m_handler->onChannelPing(*this); });
    } else {
        m_pingTimer.stop();  // armed for a connection that is gone
    }
}

void LinkBase::onReady() {
    u64 generation = 0;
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
        generation = m_generation;
    }
    m_loginTimer.stop();
    m_pingTimer.start(kPingIntervalMs);
    callOwner(generation, [this] { m_handler->onChannelPing(*this); });
}

void LinkBase::meetRetryFromLogin() {
    u64 generation = 0;
    {
        const std::lock_guard lock(m_stateLock);
        if (!isReady()) {
            return;
        }
        logMessage(kLogInfo, "%s %s meet retry from login routine.(connid %u %s:%hu)",
                   LogTag::kLink, name().c_str(), getConnId(), ipText().c_str(), getPort());
        setStatus(LinkStatus::kConnected);
        generation = m_generation;
    }
    m_pingTimer.stop();
    m_loginTimer.start(m_traits.loginTimeoutMs);
    callOwner(generation, [this] { m_handler->onChannelConnected(*this); });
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
    u64 generation = 0;
    {
        const std::lock_guard lock(m_stateLock);
        if (holdsEarlyEventLocked(m_connId, kEarlyShakeHands)) {
            return;
        }
        generation = m_generation;
    }
    callOwner(generation, [this] { m_handler->onThreeShakeHands(*this); });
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

void LinkBase::OwnerCalls::call(u64 generation, const std::function<void()>& ownerCall) {
    // Held until the end: the owner may destroy the link, and this with it, from within a call.
    const std::shared_ptr<State> state = m_state;
    std::unique_lock lock(state->lock);
    if (!state->isCurrent(generation)) {
        return;
    }
    const std::thread::id self = std::this_thread::get_id();
    if (state->caller == self) {
        lock.unlock();
        ownerCall();  // asked for by the owner from within a call, which waits for it
        return;
    }
    state->pending.push_back({generation, ownerCall});
    if (state->caller != std::thread::id{}) {
        return;  // that thread makes it after what it makes now
    }
    state->caller = self;
    while (!state->pending.empty()) {
        const Pending next = std::move(state->pending.front());
        state->pending.pop_front();
        if (!state->isCurrent(next.generation)) {
            continue;
        }
        lock.unlock();
        next.ownerCall();
        lock.lock();
    }
    state->caller = {};
    state->callEnded.notify_all();
}

void LinkBase::OwnerCalls::beginGeneration(u64 generation) {
    const std::lock_guard lock(m_state->lock);
    m_state->current = generation;
}

void LinkBase::OwnerCalls::retire() {
    const std::lock_guard lock(m_state->lock);
    m_state->retired = true;
    m_state->pending.clear();
}

void LinkBase::OwnerCalls::waitUntilIdle() {
    std::unique_lock lock(m_state->lock);
    const std::thread::id self = std::this_thread::get_id();
    m_state->callEnded.wait(
        lock, [&] { return m_state->caller == std::thread::id{} || m_state->caller == self; });
}

}  // namespace VXMediaTrans
