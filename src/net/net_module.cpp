#include "net/net_module.h"

#include <atomic>
#include <exception>
#include <thread>

#include <openssl/crypto.h>

#include "foundation/log.h"
#include "foundation/thread/module_thread.h"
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
    if (NetModule* module = g_module) {
        module->connections.send(connId, std::move(buffer));
    }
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
