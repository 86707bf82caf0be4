#pragma once

// The net module owns every connection and the one IO thread that waits on their sockets. The
// rest of the library names a connection by its id and hears from it through an INetMsgSink.
//
// Start and stop come from one thread and must not overlap any other call. Everything else may
// be called from any thread, and fails harmlessly while the module is stopped.

#include <span>

#include <vxmediatrans/types.h>

#include "net/conn_params.h"
#include "net/net_buffer.h"
#include "net/net_msg.h"

namespace VXMediaTrans {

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
/// Closes the connection; the IO thread deletes it shortly after. Returns -1 for id 0, else 0.
int netCloseConn(i32 connId);

}  // namespace VXMediaTrans
