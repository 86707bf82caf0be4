#include "net/link/link_base.h"

#include <algorithm>
#include <exception>
#include <random>
#include <thread>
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

/// Within a catch: keeps the first exception of a run of calls, which goes on once they have run,
/// and logs each later one, which would go unseen.
void keepOrLog(std::exception_ptr& thrown, const char* what) {
    if (thrown) {
        logMessage(kLogError, "%s !!!bug exception in a call of a link, after another: %s",
                   LogTag::kLink, what);
    } else {
        thrown = std::current_exception();
    }
}

/// The owner of a link that is being destroyed, which hears nothing more.
class SilentOwner final : public ILinkHandler {
public:
    void onChannelClosed(LinkBase& /*link*/) override {}
    void onChannelConnected(LinkBase& /*link*/) override {}
};

SilentOwner g_silentOwner;

}  // namespace

LinkBase::LinkBase(const Traits& traits, std::vector<LayerDesc> layers, ILinkHandler* handler,
                   ILinkDataHandler* dataHandler, TransportThread* thread, u32 value)
    : m_traits(traits),
      m_handler(handler),
      m_dataHandler(dataHandler),
      m_thread(thread),
      m_value(value),
      m_layers(std::move(layers)),
      m_pingTimer([this] { runToEnd([this] { onPingTimer(); }); }),
      m_loginTimer([this] { runToEnd([this] { onLoginTimeout(); }); }) {}

LinkBase::~LinkBase() {
    m_destroying = true;  // what runs on the transport thread meanwhile reaches nobody
    {
        // Waits for a handed-over call of this link that runs now, and drops those still to run.
        const std::lock_guard running(m_mailbox->running);
        const std::lock_guard lock(m_mailbox->lock);
        m_mailbox->closed = true;
        m_mailbox->calls.clear();
        m_mailbox->toRun = 0;
    }
    if (m_thread != nullptr) {
        m_thread->forgetLink(*this);
    }
    // The ping first: the owner may take a ping as a cue to log in again, which arms the other.
    m_pingTimer.stop();
    m_loginTimer.stop();
    if (m_thread != nullptr) {
        // A login timeout that was reconnecting the link meanwhile has added its connection.
        m_thread->forgetLink(*this);
    }
    // Nothing else is inside the link now, whichever thread this is.
    closeNow();
}

ILinkHandler& LinkBase::owner() {
    return m_destroying ? g_silentOwner : *m_handler;
}

bool LinkBase::onOwnerThread() const {
    return m_thread == nullptr || m_thread->isCurrentThread();
}

template <typename Call>
void LinkBase::runToEnd(Call&& call) {
    if (m_busy) {
        m_later.emplace_back(std::forward<Call>(call));
        return;
    }
    // Kept here: the owner may destroy the link, and the mailbox outlives it.
    const std::shared_ptr<Mailbox> alive = m_mailbox;
    m_busy = true;
    // Also when a call throws, unless the link has gone.
    const auto done = [this](Mailbox* box) {
        if (!box->closed) {
            m_busy = false;
        }
    };
    const std::unique_ptr<Mailbox, decltype(done)> idle(alive.get(), done);
    // A call that throws keeps none of those made within it from running.
    std::exception_ptr thrown;
    const auto attempt = [&thrown](auto& run) {
        try {
            run();
        } catch (const std::exception& error) {
            keepOrLog(thrown, error.what());
        } catch (...) {
            keepOrLog(thrown, "Unknown");
        }
    };
    attempt(call);
    while (!alive->closed && !m_later.empty()) {
        std::function<void()> next = std::move(m_later.front());
        m_later.pop_front();
        attempt(next);
    }
    if (thrown) {
        std::rethrow_exception(thrown);
    }
}

template <typename Call, typename... Args>
bool LinkBase::tell(Call call, Args&&... args) {
    const std::shared_ptr<Mailbox> alive = m_mailbox;
    std::invoke(call, owner(), std::forward<Args>(args)...);
    return !alive->closed;
}

template <typename Call>
void LinkBase::inOrder(Call&& call) {
    if (onOwnerThread()) {
        runToEnd(std::forward<Call>(call));
        return;
    }
    {
        // No call overlaps the destruction, so the mailbox is open.
        const std::lock_guard lock(m_mailbox->lock);
        m_mailbox->calls.push_back(
            {std::this_thread::get_id(),
             [this, call = std::forward<Call>(call)]() mutable { runToEnd(std::move(call)); },
             std::make_shared<std::atomic<i32>>(kNoConnId)});
        ++m_mailbox->toRun;
    }
    // One run for each call, so that a call which throws leaves the next ones a run of their own.
    m_thread->postLinkCall([mailbox = m_mailbox] { Mailbox::run(*mailbox); });
}

template <typename Call>
void LinkBase::forThisConn(const char* what, Call&& call) {
    // On another thread, what the thread's own calls before this one leave is what it calls on.
    Mailbox::ConnAfter after;
    i32 connId = kNoConnId;
    if (!onOwnerThread()) {
        const std::lock_guard lock(m_mailbox->lock);
        after = m_mailbox->afterLatestCallOfThisThread();
    }
    if (!after) {
        connId = getConnId();  // the thread's earlier calls, if any, have run
    }
    inOrder([this, what, connId, after = std::move(after), call = std::forward<Call>(call)] {
        const i32 madeFor = after ? after->load() : connId;
        if (madeFor == m_connId) {
            call();
            return;
        }
        logMessage(kLogInfo, "%s %s %s for connId %u does nothing, the link is on connId %u now",
                   LogTag::kLink, name().c_str(), what, static_cast<u32>(madeFor), getConnId());
    });
}

bool LinkBase::outsideACall() const {
    return m_thread != nullptr && m_thread->isCurrentThread() && !m_busy;
}

template <typename Tell>
void LinkBase::tellAfterWork(Tell&& tell) {
    m_thread->runAfterWork(
        [this, alive = m_mailbox, connId = getConnId(), tell = std::forward<Tell>(tell)] {
            // As a handed-over call runs: another thread may be destroying the link.
            const std::lock_guard hold(alive->running);
            if (alive->closed) {
                return;
            }
            runToEnd([this, connId, tell] {
                if (connId == m_connId) {
                    tell();
                }
            });
        });
}

LinkBase::Mailbox::ConnAfter LinkBase::Mailbox::afterLatestCallOfThisThread() const {
    const std::thread::id self = std::this_thread::get_id();
    for (auto call = calls.rbegin(); call != calls.rend(); ++call) {
        if (call->from == self) {
            return call->connAfter;
        }
    }
    return runningFrom == self ? runningConnAfter : nullptr;
}

void LinkBase::Mailbox::run(Mailbox& mailbox) {
    // Recursive: a call that this runs may have the owner destroy the link.
    const std::lock_guard hold(mailbox.running);
    while (true) {
        Call call;
        {
            const std::lock_guard lock(mailbox.lock);
            if (mailbox.closed || mailbox.calls.empty()) {
                return;
            }
            call = std::move(mailbox.calls.front());
            mailbox.calls.pop_front();
            mailbox.runningFrom = call.from;
            mailbox.runningConnAfter = call.connAfter;
        }
        // Also when it throws: counted down, and the connection it leaves noted for the later
        // calls of its thread, unless the link has gone.
        const auto ran = [&call](Mailbox* box) {
            const std::lock_guard lock(box->lock);
            box->runningFrom = {};
            box->runningConnAfter.reset();
            if (!box->closed) {
                call.connAfter->store(box->connId);
                --box->toRun;
            }
        };
        const std::unique_ptr<Mailbox, decltype(ran)> countDown(&mailbox, ran);
        call.run();
    }
}

bool LinkBase::connect(u32 ip, const std::vector<u16>& ports, u32 localIp) {
    if (onOwnerThread() && !m_busy) {
        bool started = false;
        runToEnd([&] { started = connectNow(ip, ports, localIp); });
        return started;
    }
    inOrder([this, ip, ports, localIp] {
        if (!connectNow(ip, ports, localIp) && !ports.empty()) {
            tell(&ILinkHandler::onChannelClosed, *this);  // told started
        }
    });
    return !ports.empty();
}

bool LinkBase::connectNow(u32 ip, const std::vector<u16>& ports, u32 localIp) {
    closeNow();
    m_layerFailCount = 0;
    m_ip = ip;
    m_port = 0;
    m_peerIp = ip;
    m_peerPort = 0;
    m_localIp = localIp;
    m_lastWasCut = false;
    m_ports.assign(ports.begin(), ports.end());
    shufflePorts(m_ports);
    return tryConnect();
}

bool LinkBase::tryConnect() {
    if (isTcp() && !moveFailedPortsBack()) {
        return true;  // the owner destroyed the link
    }
    const bool givenUp = m_traits.maxLayerFails && m_layerFailCount >= *m_traits.maxLayerFails;
    if (givenUp || m_ports.empty()) {
        return false;
    }
    if (!isTcp()) {
        shufflePorts(m_ports);
    }
    m_port = m_ports.front();
    m_peerPort = m_ports.front();
    m_ports.pop_front();
    return isTcp() ? doConnect(m_localIp, 0) : connectFromFreeLocalPort();
}

bool LinkBase::moveFailedPortsBack() {
    std::deque<u16> first;
    std::deque<u16> last;
    for (const u16 port : m_ports) {
        bool failed = false;
        if (!tell([port, &failed](ILinkHandler& owner) { failed = owner.findFailPort(port); })) {
            return false;
        }
        if (!failed && last.empty()) {
            return true;  // the first port is not known to fail
        }
        (failed ? last : first).push_back(port);
    }
    first.insert(first.end(), last.begin(), last.end());
    m_ports = std::move(first);
    return true;
}

bool LinkBase::connectFromFreeLocalPort() {
    const u32 localIp = m_localIp != 0 ? m_localIp.load() : VXMediaTrans::getLocalIp();
    for (u32 bind = 0; bind < kBindAttempts; ++bind) {
        const auto localPort = static_cast<u16>(randomBelow(kLocalPortCount) + kFirstLocalPort);
        if (doConnect(localIp, localPort)) {
            logMessage(kLogInfo, "%s %s bind udp ip:%s port:%u success, connId %u", LogTag::kLink,
                       name().c_str(), ipToBracketString(localIp).c_str(), localPort, getConnId());
            return true;
        }
    }
    const bool started = doConnect(0, 0);
    logMessage(kLogInfo, "%s %s bind udp ip:0.0.0.0 port:0 success, connId %u", LogTag::kLink,
               name().c_str(), getConnId());
    return started;
}

bool LinkBase::doConnect(u32 localIp, u16 localPort) {
    const i32 connId = netCreateConn({.sockType = m_traits.sockType,
                                      .bindLocal = m_traits.bindLocal,
                                      .localPort = localPort,
                                      .remoteIp = m_ip,
                                      .remotePort = m_port,
                                      .sink = m_thread,
                                      .layers = m_layers});
    if (connId == kNoConnId) {
        return false;
    }
    int result = 0;
    if (!isTcp()) {
        result = netConnect(connId);
        if (result != 0) {
            netCloseConn(connId);
            return false;
        }
    }
    m_connId = connId;
    m_localIp = localIp;
    m_localPort = localPort;
    m_refusedCertificate = 0;
    logMessage(kLogInfo, "%s %s link connect connId %u type %s ip %s port %u, localPort %u",
               LogTag::kLink, name().c_str(), connId, transportName(), ipText().c_str(), getPort(),
               getLocalPort());
    setStatus(LinkStatus::kConnecting);
    if (!isTcp() && m_idleStamp == 0) {
        m_idleStamp = host::tickCount();
    }
    m_statics.countReconnectAttempt();
    if (m_thread != nullptr) {
        m_thread->addConnection(connId, this);
        if (NetworkEmulator* hooks = emulator()) {
            hooks->addLink(*this);
        }
    }
    if (isTcp()) {
        result = netConnect(connId);
    }
    m_loginTimer.start(m_traits.loginTimeoutMs);
    if (isTcp()) {
        tell(&ILinkHandler::onOpenTcpChannel, *this, result);
    } else {
        onConnectedEvent(connId);  // connected at once, as soon as this call has run
    }
    return true;
}

void LinkBase::setLayers(std::vector<LayerDesc> layers) {
    inOrder([this, layers = std::move(layers)]() mutable { m_layers = std::move(layers); });
}

void LinkBase::close() {
    inOrder([this] { closeNow(); });
}

bool LinkBase::closeNow() {
    const i32 connId = m_connId;
    if (connId == kNoConnId) {
        return false;
    }
    logMessage(kLogInfo, "%s %s link close connId %u type %s ip %s port %u", LogTag::kLink,
               name().c_str(), connId, transportName(), ipText().c_str(), getPort());
    setStatus(LinkStatus::kClosed);
    m_connId = kNoConnId;
    m_ownerFlag = false;
    m_idleStamp = 0;
    m_statics.onLinkDisconnected(host::tickCount());
    m_pingTimer.stop();
    m_loginTimer.stop();
    releaseConn(connId);
    return true;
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
    runToEnd([this, connId] { connectedNow(connId); });
}

void LinkBase::connectedNow(i32 connId) {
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
    tell(&ILinkHandler::onChannelConnected, *this);
}

void LinkBase::onErrorEvent(i32 connId, bool isCut) {
    runToEnd([this, connId, isCut] { failNow(connId, isCut); });
}

void LinkBase::failNow(i32 connId, bool isCut) {
    if (connId != m_connId) {
        return;  // for a connection that the link has closed since
    }
    logMessage(kLogInfo, "%s %s link onerror evt connId %u %s:%hu", LogTag::kLink, name().c_str(),
               getConnId(), ipText().c_str(), getPort());
    const bool wasReady = isReady();
    m_lastWasCut = isCut;
    if (isTcp()) {
        ++m_layerFailCount;
        if (!tell(&ILinkHandler::addFailPort, m_port.load()) ||
            !tell(&ILinkHandler::onLinkError, *this)) {
            return;
        }
    }
    if (wasReady) {
        m_statics.incDisconnectCount();
    }
    closeNow();
    if (!tryConnect()) {
        tell(&ILinkHandler::onChannelClosed, *this);
    }
}

void LinkBase::onCertificateRefused(i32 connId, i32 verifyResult) {
    if (connId == m_connId) {
        m_refusedCertificate = verifyResult;
    }
}

void LinkBase::onLoginTimeout() {
    const LinkStatus status = m_status;
    if (!hasConn() || (status != LinkStatus::kConnecting && status != LinkStatus::kConnected)) {
        m_loginTimer.stop();  // armed for a connection that is gone, or logged in meanwhile
        return;
    }
    logMessage(kLogInfo, "%s %s link login timeout connId %u %s:%hu type %s,timeout %u.",
               LogTag::kLink, name().c_str(), getConnId(), ipText().c_str(), getPort(),
               transportName(), m_traits.loginTimeoutMs);
    failNow(m_connId, false);
}

void LinkBase::onPingTimer() {
    if (isReady()) {
        tell(&ILinkHandler::onChannelPing, *this);
    } else {
        m_pingTimer.stop();  // armed for a connection that is gone
    }
}

void LinkBase::onReady() {
    if (onOwnerThread()) {
        readyNow();  // at once, so that an owner without a login may send from within "connected"
        return;
    }
    forThisConn("onReady", [this] { readyNow(); });
}

void LinkBase::readyNow() {
    if (!hasConn()) {
        if (!isTcp()) {
            logMessage(kLogInfo, "onReady() %s %s link ready connId %u %s:%u type %s",
                       LogTag::kLink, name().c_str(), getConnId(), ipText().c_str(), getPort(),
                       transportName());
        }
        return;
    }
    logMessage(kLogInfo, "%s %s link ready connId %u %s:%u type %s", LogTag::kLink, name().c_str(),
               getConnId(), ipText().c_str(), getPort(), transportName());
    setStatus(LinkStatus::kReady);
    const u32 now = host::tickCount();
    m_lastRecvTime = now;
    m_statics.onLinkConnected(now);
    m_layerFailCount = 0;
    m_idleStamp = 0;
    m_loginTimer.stop();
    m_pingTimer.start(kPingIntervalMs);
    if (outsideACall()) {
        tellAfterWork([this] { onPingTimer(); });
    } else {
        runToEnd([this] { onPingTimer(); });  // within a call of the link, once that has run
    }
}

void LinkBase::meetRetryFromLogin() {
    if (outsideACall()) {
        // The status at once, as onReady() changes it; "connected" once the caller is done.
        if (retryLoginNow()) {
            tellAfterWork([this] {
                if (isConnected()) {
                    tell(&ILinkHandler::onChannelConnected, *this);
                }
            });
        }
        return;
    }
    forThisConn("meetRetryFromLogin", [this] {
        if (retryLoginNow()) {
            tell(&ILinkHandler::onChannelConnected, *this);
        }
    });
}

bool LinkBase::retryLoginNow() {
    if (!isReady()) {
        return false;
    }
    logMessage(kLogInfo, "%s %s meet retry from login routine.(connid %u %s:%hu)", LogTag::kLink,
               name().c_str(), getConnId(), ipText().c_str(), getPort());
    setStatus(LinkStatus::kConnected);
    m_pingTimer.stop();
    m_loginTimer.start(m_traits.loginTimeoutMs);
    return true;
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
    runToEnd([this] { tell(&ILinkHandler::onThreeShakeHands, *this); });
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
    forThisConn("removePort", [this] { std::erase(m_ports, getPort()); });
}

void LinkBase::keepCurrentPort() {
    forThisConn("keepCurrentPort", [this] {
        if (std::ranges::find(m_ports, getPort()) == m_ports.end()) {
            m_ports.push_back(m_port);
        }
    });
}

void LinkBase::setLinkName(std::string_view name) {
    const std::lock_guard lock(m_nameLock);
    m_name = name.substr(0, kMaxNameLength);
}

void LinkBase::setStatus(LinkStatus status) {
    m_status = status;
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
