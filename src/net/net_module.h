#pragma once

// The net module owns every connection and the one IO thread that waits on their sockets. The
// rest of the library names a connection by its id and hears from it through an INetMsgSink.
//
// Start and stop come from one thread and must not overlap any other call. Everything else may
// be called from any thread, and fails harmlessly while the module is stopped.

#include <array>
#include <memory>
#include <span>

#include <vxmediatrans/types.h>

#include "net/conn_params.h"
#include "net/net_buffer.h"
#include "net/net_msg.h"

namespace VXMediaTrans {

class CConn;

/// Returns 0 when the IO thread runs; after a failure nothing is left behind.
int NetModStart();
/// Ends and joins the IO thread ahead of VXNetModStop(), so that a sink can be destroyed safely.
void netStopIoThread();
/// Stops the IO thread and deletes the remaining connections.
void VXNetModStop();

/// A pooled copy of the bytes.
NetBufferPtr netAllocBuffer(std::span<const u8> bytes);

/// Returns the id of the new connection, or kNoConnId.
i32 netCreateConn(const ConnParams& params);
/// Starts connecting; ip 0 with port 0 keeps the address of the parameters. Returns 0 when
/// started, the system's error code when a TCP connect failed at once, else -1. A failed bind or
/// connect is also reported to the sink.
int netConnect(i32 connId, u32 ip = 0, u16 port = 0);
/// Sends or queues the buffer. It is dropped when the connection is gone, closed or still
/// exchanging keys.
void netSendConn(i32 connId, NetBufferPtr buffer);
/// While one is open, the datagrams that this thread sends wait in their connections' queues, and
/// leave together when it closes, in as few system calls as the sockets take. Streams and
/// connections with layers send at once as before. An inner batch adds to the outer one.
class NetSendBatch {
public:
    NetSendBatch();
    ~NetSendBatch();
    NetSendBatch(const NetSendBatch&) = delete;
    NetSendBatch& operator=(const NetSendBatch&) = delete;

    /// Internal: takes the buffer when the batch can hold it back on that connection.
    static bool hold(const std::shared_ptr<CConn>& conn, NetBufferPtr& buffer);

private:
    static constexpr std::size_t kMaxConns = 4;

    std::array<std::shared_ptr<CConn>, kMaxConns> m_conns;
    std::size_t m_connCount = 0;
    NetSendBatch* m_outer = nullptr;
};

/// Closes the connection; the IO thread deletes it shortly after. Returns -1 for id 0, else 0.
int netCloseConn(i32 connId);

}  // namespace VXMediaTrans
