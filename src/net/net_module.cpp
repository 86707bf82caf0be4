#include "net/net_module.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include <openssl/crypto.h>

#include "foundation/log.h"
#include "foundation/thread/module_thread.h"
#include "net/conn/conn.h"
#include "net/conn/conn_mgr.h"
#include "net/conn/io_engine.h"
#include "net/conn/openssl_proxy.h"
#include "platform/thread.h"

namespace VXMediaTrans {

namespace {

using protocol::opensslproxy::RsaKey;

/// Everything that exists between start and stop.
struct NetModule {
    IoEngine engine;
    CConnMgr connections{engine};
    /// Held so that the key is generated once and not for every connection.
    std::shared_ptr<const RsaKey> rsaKey = protocol::opensslproxy::acquireRsaKey();
    std::thread ioThread;
};

// A raw pointer, so that nothing is torn down under the IO thread of a process that exits
// without stopping the module.
std::atomic<NetModule*> g_module{nullptr};

thread_local NetSendBatch* t_openBatch = nullptr;

void VXMediaNetLoop(NetModule& module) {
    markModuleThread();
    platform::setCurrentThreadName("vx netio");
    platform::raiseCurrentThreadPriority();
    logMessage(kLogInfo, "[netio] VXMediaNetLoop, start.");
    try {
        module.engine.run([&module] { module.connections.checkDelayRemove(); });
    } catch (const std::exception& error) {
        logMessage(kLogError, "[netio] VXMediaNetLoop, failed, %s", error.what());
    }
    logMessage(kLogInfo, "[netio] VXMediaNetLoop, exit.");
}

}  // namespace

int NetModStart() {
    logMessage(kLogInfo, "[netio] NetModStart");
    logMessage(kLogInfo, "[netio] openssl version:%llx", static_cast<u64>(OpenSSL_version_num()));
    if (g_module != nullptr) {
        return 0;
    }

    auto module = std::make_unique<NetModule>();
    if (const platform::SocketError error = module->engine.creationError()) {
        return error.code;
    }
    try {
        module->ioThread = std::thread(VXMediaNetLoop, std::ref(*module));
    } catch (const std::system_error&) {
        return -1;
    }
    NetBufferPool::create();
    g_module = module.release();
    return 0;
}

void netStopIoThread() {
    NetModule* module = g_module;
    if (module != nullptr && module->ioThread.joinable()) {
        module->engine.stop();
        module->ioThread.join();
    }
}

void VXNetModStop() {
    logMessage(kLogInfo, "[netio] VXNetModStop");
    if (g_module == nullptr) {
        logMessage(kLogInfo, "[netio] VXNetModStop, s_hIOThread == NULL");
        return;
    }
    netStopIoThread();
    delete g_module.exchange(nullptr);
    NetBufferPool::destroy();
    logMessage(kLogInfo, "[netio] VXNetModStop successfully");
}

NetBufferPtr netAllocBuffer(std::span<const u8> bytes) {
    return NetBufferPool::alloc(bytes);
}

i32 netCreateConn(const ConnParams& params) {
    NetModule* module = g_module;
    return module != nullptr ? module->connections.createConn(params) : kNoConnId;
}

int netConnect(i32 connId, u32 ip, u16 port) {
    NetModule* module = g_module;
    return module != nullptr ? module->connections.connect(connId, ip, port) : -1;
}

void netSendConn(i32 connId, NetBufferPtr buffer) {
    NetModule* module = g_module;
    if (module == nullptr) {
        return;
    }
    if (t_openBatch == nullptr) {
        module->connections.send(connId, std::move(buffer));
    } else if (const auto conn = module->connections.find(connId)) {
        if (!NetSendBatch::hold(conn, buffer)) {
            conn->send(std::move(buffer));
        }
    }
}

NetSendBatch::NetSendBatch() : m_outer(t_openBatch) {
    if (m_outer == nullptr) {
        t_openBatch = this;
    }
}

NetSendBatch::~NetSendBatch() {
    if (m_outer != nullptr) {
        return;
    }
    t_openBatch = nullptr;
    for (std::shared_ptr<CConn>& conn : std::span(m_conns).first(m_connCount)) {
        conn->flushHeld();
        conn.reset();
    }
}

bool NetSendBatch::hold(const std::shared_ptr<CConn>& conn, NetBufferPtr& buffer) {
    NetSendBatch& batch = *t_openBatch;
    const auto held = std::span(batch.m_conns).first(batch.m_connCount);
    const bool known = std::ranges::find(held, conn) != held.end();
    if (!known && batch.m_connCount == kMaxConns) {
        return false;
    }
    if (!conn->hold(buffer)) {
        return false;
    }
    if (!known) {
        batch.m_conns[batch.m_connCount++] = conn;
    }
    return true;
}

int netCloseConn(i32 connId) {
    if (connId == 0) {
        return -1;
    }
    if (NetModule* module = g_module) {
        module->connections.close(connId);
        module->connections.delayRemove(connId);
    }
    return 0;
}

}  // namespace VXMediaTrans
