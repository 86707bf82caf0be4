#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include <vxmediatrans/types.h>

#include "net/conn_params.h"
#include "net/net_buffer.h"

namespace VXMediaTrans {

class CConn;
class IoEngine;

/// The registry of connections by id. Any thread comes in. The lock guards the two containers
/// only: a call keeps its connection alive by a reference of its own, so that a write on one
/// socket holds up no other. A closed connection is dropped between two passes of the IO loop.
class CConnMgr {
public:
    explicit CConnMgr(IoEngine& engine) : m_engine(engine) {}
    ~CConnMgr();

    i32 createConn(const ConnParams& params);
    int connect(i32 connId, u32 ip, u16 port);
    void send(i32 connId, NetBufferPtr buffer);
    void close(i32 connId);
    /// The connection, kept alive by the reference returned; null when it is gone.
    std::shared_ptr<CConn> find(i32 connId);

    void delayRemove(i32 connId);
    /// For the IO thread, between passes.
    void checkDelayRemove();

private:
    std::shared_ptr<CConn> makeConn(const ConnParams& params);
    void removeConn(i32 connId);
    void removeAll();

    IoEngine& m_engine;
    std::mutex m_lock;
    std::map<i32, std::shared_ptr<CConn>> m_connections;
    std::set<i32> m_delayed;
    std::atomic<bool> m_tlsInitialised{false};
};

}  // namespace VXMediaTrans
