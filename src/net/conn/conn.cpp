/*
 * Takes a connection from socket creation to close and reports its progress to the sink. init()
 * has to come first, since it opens the socket and builds the layers. connect() takes effect once
 * and only starts the attempt; the IO thread settles it later through finishConnect() and
 * onConnected(). m_status and m_failed decide whether the connection is still active, and
 * updateEvents() turns them, the pause flag and the output queue into what the IO loop watches.
 * Notices pass through post(), except a refused certificate, which goes straight to the sink.
 */
#include "net/conn/conn.h"

#include <array>

#include "foundation/host.h"
#include "foundation/log.h"
#include "net/conn/link_layer.h"
#include "net/conn/link_layer_enc.h"

namespace VXMediaTrans {

namespace {

/// Sizes to ask for on a UDP socket, in order of preference.
constexpr std::array kUdpBufferBytes{2 * 1024 * 1024, 1024 * 1024};

// Incremented before use, so the first connection gets id 1. It is atomic because connections may
// be created on any thread.
std::atomic<i32> g_lastConnId{0};

}  // namespace

CConn::CConn(IoEngine& engine) : m_engine(engine), m_connId(++g_lastConnId) {
    logMessage(kLogInfo, "[netio] CConn::CConn create conn, connId:%d", m_connId);
}

CConn::~CConn() {
    logMessage(kLogInfo, "[netio] CConn::~CConn delete conn, connId:%d socket %d", m_connId,
               m_socket.fd());
    // The destructor body runs before the members are destroyed, so the descriptor leaves the IO
    // loop while m_socket still owns it.
    m_engine.forget(m_socket.fd());
}

// On false the connection is unusable: the addresses, the sink and the layers are set only after
// the socket has opened.
bool CConn::init(const ConnParams& params) {
    if (params.sockType != SockType::kTcp && params.sockType != SockType::kUdp) {
        logMessage(kLogInfo, "[netio] CConn::init invalid connId:%d, socket type %d", m_connId,
                   static_cast<int>(params.sockType));
        return false;
    }
    m_sockType = params.sockType;
    m_bindLocal = params.bindLocal;
    if (!openSocket()) {
        return false;
    }
    // Address 0 is the wildcard, so a local bind fixes the port but no interface.
    m_localAddr = SockAddr(0, params.localPort);
    m_remoteAddr = SockAddr(params.remoteIp, params.remotePort);
    m_sink = params.sink;
    for (const LayerDesc& desc : params.layers) {
        createLayer(desc);
    }
    return true;
}

bool CConn::openSocket() {
    using platform::SocketKind;
    if (const auto error = m_socket.open(isTcp() ? SocketKind::kStream : SocketKind::kDatagram)) {
        logMessage(kLogInfo, "[netio] CConn::init failed to create socket, connId:%d, errno %d",
                   m_connId, error.code);
        return false;
    }
    m_socket.setReuseAddress(false);
    // The set-up calls return an error object that tests true on failure. Failures here and in
    // setNoDelay are only logged; a socket that cannot be created is what makes this method fail.
    if (m_socket.setNonBlocking()) {
        logMessage(kLogInfo, "[netio] CConn::setNBlock, failed, connId:%d", m_connId);
    }
    // On UDP an empty error stands in for the call, so the option is left alone and the failure
    // branch is skipped.
    if (const auto error = isTcp() ? m_socket.setNoDelay(true) : platform::SocketError{}) {
        logMessage(kLogInfo, "[netio] CConn::setNoDelay failed, connId:%d, errcode %d", m_connId,
                   error.code);
    }
    // There is no option to set: every write of platform::Socket suppresses the signal.
    logMessage(kLogInfo, "[netio] CConn::setDisableSigPipe connId:%d, status %u", m_connId, 0U);
    return true;
}

// Descriptors come in order from the link down to the socket. For {enc, direct} the enc layer is
// m_layers[0] and the direct one is attached below it, so back() is the layer that meets the
// socket's bytes first. A descriptor of another kind adds no layer; a TLS one has already made
// CConnMgr choose an SSLConn.
void CConn::createLayer(const LayerDesc& desc) {
    std::unique_ptr<LinkLayer> layer;
    if (const auto* enc = std::get_if<EncLayerDesc>(&desc)) {
        layer = std::make_unique<LinkLayerEnc>(*this, *enc);
    } else if (std::holds_alternative<DirectLayerDesc>(desc)) {
        layer = std::make_unique<LinkLayerDirect>(*this);
    } else {
        return;
    }
    if (!m_layers.empty()) {
        layer->attachBelow(*m_layers.back());
    }
    m_layers.push_back(std::move(layer));
}

// Returns 0 when the attempt is under way, not when it has succeeded. A failure is both returned,
// as -1 or the socket's error code, and posted through onError(). The output lock is recursive,
// which lets onError() take it again from here.
int CConn::connect(u32 ip, u16 port) {
    const auto lock = lockOutput();
    m_connectStartMs = host::tickCount();
    logMessage(kLogInfo, "[TimeStamp] CConn start connId:%u connect now:%u", m_connId,
               m_connectStartMs);
    logMessage(kLogInfo, "[netio] CConn::connect, connId:%d ip:%s, port:%u, adr_ip:%s, adr_port:%u",
               m_connId, SockAddr(ip, port).ipText().c_str(), port, m_remoteAddr.ipText().c_str(),
               m_remoteAddr.getHostPort());
    // Only a new connection can be connected; a second call, or one after close(), gets -1 and
    // posts nothing.
    if (m_status != Status::kNew) {
        return -1;
    }
    m_status = Status::kConnecting;
    // Passing zero for both keeps the address given to init(). If either is set, both replace it,
    // so port 0 with a real ip is taken as it stands.
    if (ip != 0 || port != 0) {
        m_remoteAddr = SockAddr(ip, port);
    }
    notifyConnState(ConnState::kConnecting);

    const int result = isTcp() ? connectTcp() : connectUdp();
    if (result != 0) {
        onError();
    }
    // Not earlier: a TCP socket polls as hung up until its connect has begun.
    updateEvents();
    return result;
}

int CConn::connectTcp() {
    if (m_bindLocal) {
        logMessage(kLogInfo, "[netio] CConn::_connect, connId:%d ip %s port %u %s", m_connId,
                   m_remoteAddr.ipText().c_str(), m_remoteAddr.getHostPort(), stackName());
        if (!bindLocalAddr()) {
            return -1;
        }
    }
    const platform::SocketError error = m_socket.connect(m_remoteAddr.endpoint());
    // A non-blocking connect normally reports that it is in progress, which counts as success
    // here. The real outcome is collected by finishConnect().
    if (error && !error.isInProgress()) {
        logMessage(kLogInfo,
                   "[netio] CConn::_connect, Error: connect failed, connId:%d, lastError %u %s",
                   m_connId, error.code, stackName());
        return error.code;
    }
    return 0;
}

// No handshake exists to wait for, so the socket is only bound and given its buffer sizes. The
// status stays kConnecting until the IO thread runs finishConnect(), the same path as for TCP.
int CConn::connectUdp() {
    if (m_bindLocal) {
        logMessage(kLogInfo, "[netio] CConn::_connect, bind connId:%d ip %s port %u %s", m_connId,
                   m_localAddr.ipText().c_str(), m_localAddr.getHostPort(), stackName());
        if (!bindLocalAddr()) {
            return -1;
        }
    }
    setSoRecvBuffer();
    setSoSendBuffer();
    return 0;
}

bool CConn::bindLocalAddr() {
    const platform::SocketError error = m_socket.bind(m_localAddr.endpoint());
    if (error) {
        logMessage(kLogInfo,
                   "[netio] CConn::_connect, %s bind error, connId:%d, ip %s port %u ret %d errno "
                   "%d errname %s %s",
                   isTcp() ? "tcp" : "udp", m_connId, m_localAddr.ipText().c_str(),
                   m_localAddr.getHostPort(), -1, error.code, error.text().c_str(), stackName());
    }
    return !error;
}

// Tries 2 MiB, then 1 MiB, and stops at the first size accepted. If both are refused the socket
// keeps the size it had and the connect goes on; setSoSendBuffer() does the same for the other
// direction.
void CConn::setSoRecvBuffer() {
    for (const int bytes : kUdpBufferBytes) {
        if (!m_socket.setRecvBufferSize(bytes)) {
            logMessage(kLogInfo, "[netio] CConn::setSoRecvBuffer successful bufsize %d, connId:%u",
                       bytes, m_connId);
            return;
        }
        logMessage(kLogInfo,
                   "[netio] CConn::setSoRecvBuffer failed to setsockopt SO_REVBUF to bufSize %d, "
                   "connId:%u",
                   bytes, m_connId);
    }
}

void CConn::setSoSendBuffer() {
    for (const int bytes : kUdpBufferBytes) {
        if (!m_socket.setSendBufferSize(bytes)) {
            logMessage(kLogInfo, "[netio] CConn::setSoSendBuffer successful bufsize %d, connId:%u",
                       bytes, m_connId);
            return;
        }
        logMessage(kLogInfo,
                   "[netio] CConn::setSoSendBuffer failed to setsockopt SO_SNDBUF to bufSize %d, "
                   "connId:%u",
                   bytes, m_connId);
    }
}

void CConn::finishConnect() {
    // A refused connect makes the socket as readable and writable as one that succeeded.
    if (const platform::SocketError error = m_socket.takePendingError()) {
        logMessage(kLogInfo,
                   "[netio] CConn::_connect, Error: connect failed, connId:%d, lastError %u %s",
                   m_connId, error.code, stackName());
        onError();
        return;
    }
    onConnected();
}

void CConn::onConnected() {
    Status expected = Status::kConnecting;
    // The exchange succeeds only from kConnecting. If another thread has closed the connection in
    // the meantime it stays closed, and a repeated call reports nothing twice.
    if (!m_status.compare_exchange_strong(expected, Status::kConnected)) {
        return;
    }
    logMessage(kLogInfo, "[netio] CConn::onConnected, connId:%d socket %d status %u %s", m_connId,
               m_socket.fd(), static_cast<u32>(Status::kConnected), stackName());
    flush();
    notifyConnState(ConnState::kTransportConnected);
    // Without layers the transport is all there is, so the connection is reported at once.
    // Otherwise the lowest layer is told, and the sink hears kConnected only when
    // notifyConnected() is called.
    if (m_layers.empty()) {
        notifyConnected();
    } else {
        m_layers.back()->onConnected();
    }
}

void CConn::onError() {
    const auto lock = lockOutput();
    // This test under the lock is what limits a connection to one kError: the first call sets
    // m_failed, and later calls, or any after close(), return here.
    if (!isActive()) {
        return;
    }
    sendHeld();
    logMessage(kLogInfo, "[netio] CConn::onError, connId:%d socket %d status %u %s", m_connId,
               m_socket.fd(), static_cast<u32>(m_status.load()), stackName());
    // Set before updateEvents(), which then sees an inactive connection and takes the socket out
    // of the IO loop.
    m_failed = true;
    updateEvents();
    post(NetMsgType::kError, nullptr, m_isCut);
}

// Posts nothing to the sink, since the owner asked for it. Once the status is kClosed, a late
// onError() is silent too.
void CConn::close() {
    const auto lock = lockOutput();
    if (isActive()) {
        sendHeld();
    }
    logMessage(kLogInfo, "[netio] CConn::close, connId:%d socket %d", m_connId, m_socket.fd());
    m_status = Status::kClosed;
    updateEvents();
    // The socket stays open until the destructor, or its number could be given out again while
    // the IO thread still uses it.
    logMessage(kLogInfo, "[netio] CConn::~_close request to close connId:%d socket %d %s", m_connId,
               m_socket.fd(), stackName());
}

void CConn::setPaused(bool paused) {
    const auto lock = lockOutput();
    m_paused = paused;
    updateEvents();
}

// Callers in this file hold the output lock, so two threads cannot leave the loop with an outdated
// choice. A new, paused, failed or closed connection is not watched. The last argument is true
// while connecting, to learn of the outcome, or while output waits; otherwise an idle writable
// socket would keep waking the loop.
void CConn::updateEvents() {
    if (!isActive() || m_paused || m_status == Status::kNew) {
        m_engine.forget(m_socket.fd());
    } else {
        m_engine.setEvents(*this, m_socket.fd(),
                           m_status == Status::kConnecting || !m_output.empty());
    }
}

void CConn::notifyConnected() {
    if (m_sink != nullptr) {
        post(NetMsgType::kConnected);
        notifyConnState(ConnState::kConnectedReported);
    }
    const u32 now = host::tickCount();
    // Unsigned subtraction stays right when the clock wraps: a start of 4294967290 and a now of 10
    // give 16.
    logMessage(kLogInfo, "[TimeStamp] CConn on connected connID:%u now:%u useTime:%u", m_connId,
               now, now - m_connectStartMs);
}

void CConn::notifyConnState(ConnState state) {
    logMessage(kLogInfo, "[netio] CConn::notifyConnState connId:%d state %d %s", m_connId,
               static_cast<int>(state), stackName());
    // The state itself goes only to the log. The sink sees just the message type, so kConnecting
    // and kTransportConnected look alike to it.
    post(state == ConnState::kKeyRequestSent ? NetMsgType::kKeyExchangeSent
                                             : NetMsgType::kStateChange);
}

void CConn::notifyCertificateRefused(i32 verifyResult) {
    logMessage(kLogInfo, "[netio] CConn::notifyCertificateRefused connId:%d verify result %d %s",
               m_connId, verifyResult, stackName());
    if (m_sink != nullptr) {
        // Bypasses post() because it carries the verify result. During a read it therefore arrives
        // ahead of the messages already batched.
        m_sink->onRecvPacket({m_connId, NetMsgType::kStateChange, nullptr, false, verifyResult},
                             nullptr);
    }
}

void CConn::post(NetMsgType type, NetBufferPtr buffer, bool isCut) {
    if (m_sink == nullptr) {
        return;
    }
    // True only on the thread that is reading this very connection. Other threads, and other
    // connections on the same thread, call the sink directly.
    if (isBatching()) {
        t_recvBatch.m_messages.push_back({m_connId, type, std::move(buffer), isCut});
    } else {
        m_sink->onRecvPacket({m_connId, type, nullptr, isCut}, std::move(buffer));
    }
}

}  // namespace VXMediaTrans
