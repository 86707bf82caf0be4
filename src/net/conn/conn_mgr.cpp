/*
 * Hands out connection ids and routes calls to the connection behind each one. createConn()
 * registers a connection only after its init() has succeeded; connect(), send() and close() then
 * look it up through find() and work on it outside the lock. Closing does not unregister:
 * delayRemove() notes the id and the IO thread drops it in checkDelayRemove().
 */
#include "net/conn/conn_mgr.h"

#include <utility>

#include "foundation/log.h"
#include "net/conn/conn.h"
#include "net/conn/ssl_conn.h"

namespace VXMediaTrans {

CConnMgr::~CConnMgr() {
    // Connections go first, as an SSLConn may need the TLS library until it is destroyed.
    removeAll();
    if (m_tlsInitialised) {
        SSLConn::deInitSSLLibrary();
    }
}

i32 CConnMgr::createConn(const ConnParams& params) {
    std::shared_ptr<CConn> conn = makeConn(params);
    if (!conn->init(params)) {
        return kNoConnId;
    }
    const i32 connId = conn->connId();
    const std::lock_guard lock(m_lock);
    m_connections.emplace(connId, std::move(conn));
    return connId;
}

std::shared_ptr<CConn> CConnMgr::makeConn(const ConnParams& params) {
    for (const LayerDesc& layer : params.layers) {
        if (const auto* tls = std::get_if<TlsLayerDesc>(&layer)) {
            // The exchange returns the old value, so the library is initialised once, and only if
            // a TLS connection is ever made.
            if (!m_tlsInitialised.exchange(true)) {
                SSLConn::initSSLLibrary();
            }
            return std::make_shared<SSLConn>(m_engine, tls->hostName);
        }
    }
    return std::make_shared<CConn>(m_engine);
}

int CConnMgr::connect(i32 connId, u32 ip, u16 port) {
    const auto conn = find(connId);
    return conn ? conn->connect(ip, port) : -1;
}

void CConnMgr::send(i32 connId, NetBufferPtr buffer) {
    if (const auto conn = find(connId)) {
        conn->send(std::move(buffer));
    }
}

void CConnMgr::close(i32 connId) {
    if (const auto conn = find(connId)) {
        conn->close();
    }
}

std::shared_ptr<CConn> CConnMgr::find(i32 connId) {
    const std::lock_guard lock(m_lock);
    const auto found = m_connections.find(connId);
    return found != m_connections.end() ? found->second : nullptr;
}

void CConnMgr::delayRemove(i32 connId) {
    const std::lock_guard lock(m_lock);
    m_delayed.insert(connId);
    m_engine.wake();
}

void CConnMgr::checkDelayRemove() {
    std::unique_lock lock(m_lock);
    // Takes the whole set and leaves an empty one. The loop runs unlocked because removeConn()
    // takes the same non-recursive mutex.
    const std::set<i32> delayed = std::exchange(m_delayed, {});
    lock.unlock();

    for (const i32 connId : delayed) {
        logMessage(kLogInfo, "[netio] CConnMgr::checkDelayRemove, connId %d", connId);
        removeConn(connId);
    }
}

void CConnMgr::removeConn(i32 connId) {
    std::unique_lock lock(m_lock);
    // Extracting keeps the connection alive past the unlock below, so its destructor, if this was
    // the last reference, runs without the registry lock.
    const auto removed = m_connections.extract(connId);
    lock.unlock();

    if (removed) {
        logMessage(kLogInfo, "[netio] CConnMgr::removeConn, connId %d", connId);
    } else {
        logMessage(kLogInfo, "[netio] CConnMgr::removeConn, conn not found, connId %d", connId);
    }
}

void CConnMgr::removeAll() {
    logMessage(kLogInfo, "[netio] CConnMgr::removeAll");
    m_connections.clear();
    checkDelayRemove();
}

}  // namespace VXMediaTrans
