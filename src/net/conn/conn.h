#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include <vxmediatrans/types.h>

#include "foundation/counters.h"
#include "net/conn/block_buf.h"
#include "net/conn/io_engine.h"
#include "net/conn_params.h"
#include "net/net_msg.h"
#include "platform/socket.h"

namespace VXMediaTrans {

class LinkLayer;

/// Steps of a connection's set-up, as they appear in the log.
enum class ConnState : int {
    kConnecting = 0,
    kTransportConnected = 1,
    kKeyRequestSent = 4,
    kKeyExchangeDone = 5,
    kConnectedReported = 10,
};

/// One non-blocking TCP or UDP socket with its input buffer, send queue and chain of layers. It
/// turns readiness into reads and writes, cuts the input into frames and reports to its sink.
/// After an error it reports once, falls silent and waits to be closed.
///
/// The IO thread alone reads. Any thread connects, sends and closes; a sender writes to the socket
/// itself while that does not block. The output lock guards the queue, the order of bytes through
/// the layers, and every change of what the IO loop watches.
class CConn : public IoHandler {
public:
    /// One more than this many buffers may wait to be written.
    static constexpr size_t kMaxQueuedBuffers = 1024;

    explicit CConn(IoEngine& engine);
    ~CConn() override;

    virtual bool init(const ConnParams& params);
    /// See netConnect().
    virtual int connect(u32 ip, u16 port);
    virtual void close();
    void send(NetBufferPtr buffer);
    /// Queues a datagram without sending it, for a send batch; false, with the buffer left to
    /// the caller, on a stream, on a connection with layers, or when the connection cannot send.
    bool hold(NetBufferPtr& buffer);
    /// Sends what hold() queued.
    void flushHeld();
    i32 connId() const { return m_connId; }

    void onRecv() override;
    void onSend() override;
    void onError() override;

    // The ends of the layer chain.
    void sendRaw(NetBufferPtr buffer);
    void notifyConnected();
    void notifyConnState(ConnState state);
    /// Tells the link why the server's certificate was refused, by the TLS library's verify
    /// result. The connection stays as it is.
    void notifyCertificateRefused(i32 verifyResult);
    /// Posts every complete frame of the input.
    void deliverFrames(const SockAddr& source);
    /// Posts all of the input as it is.
    void deliverUnframed(const SockAddr& source);
    /// Posts a frame that came inside another, if its length is sound.
    void deliverCarriedFrame(std::span<const u8> bytes);
    /// The length of the first frame of the input: 0 while it is incomplete, none when invalid.
    std::optional<u32> tryPartitionPkt();

protected:
    virtual void onConnected();
    virtual platform::IoResult realSend(const NetBuffer& buffer);
    virtual platform::IoResult realRecv(std::span<u8> space, platform::Endpoint& source);
    /// Whether the peer can no longer follow once a queued buffer is left out.
    virtual bool isCipherStream() const;

    const platform::Socket& socket() const { return m_socket; }
    bool isTcp() const { return m_sockType == SockType::kTcp; }
    /// Takes the socket out of the IO loop, or puts it back.
    void setPaused(bool paused);
    bool isActive() const { return m_status != Status::kClosed && !m_failed; }
    /// The stream is ending without the peer's orderly close of it; the error that follows says
    /// so. The IO thread's.
    void markCut() { m_isCut = true; }
    std::unique_lock<std::recursive_mutex> lockOutput() { return std::unique_lock(m_outputLock); }

private:
    enum class Status : u32 { kNew = 0, kConnecting = 1, kConnected = 2, kClosed = 3 };

    // conn.cpp
    bool openSocket();
    void createLayer(const LayerDesc& desc);
    int connectTcp();
    int connectUdp();
    bool bindLocalAddr();
    void setSoRecvBuffer();
    void setSoSendBuffer();
    void finishConnect();
    void updateEvents();
    void post(NetMsgType type, NetBufferPtr buffer = nullptr, bool isCut = false);
    const char* stackName() const { return m_remoteAddr.stackName(); }

    // conn_recv.cpp
    /// What one `onRecv` posts, handed to the sink in one call at its end. The IO thread's.
    struct RecvBatch {
        const CConn* m_conn = nullptr;  ///< The connection that reads now, if any.
        u32 m_time = 0;                 ///< Module clock at the start of the read.
        std::vector<NetMsgInfo> m_messages;
    };
    static thread_local RecvBatch t_recvBatch;

    bool isBatching() const { return t_recvBatch.m_conn == this; }
    void readAll();
    void readDatagrams();
    void flushRecvBatch();
    bool readOnce();
    void onRecvError(platform::IoResult result, const SockAddr& source);
    bool isIgnoreSocketErrno(platform::SocketError error, const SockAddr& source) const;
    void deliverStreamFrames();
    void deliverDatagram(std::span<const u8> datagram, const SockAddr& source);
    void postBytes(NetMsgType type, std::span<const u8> bytes, const SockAddr& source);

    // conn_send.cpp
    bool makeRoomInOutput();
    void flush();
    void sendHeld();
    bool sendTcp(NetBuffer& buffer);
    bool sendUdp(const NetBuffer& buffer);
    bool onUdpSent(const NetBuffer& buffer, platform::IoResult result);
    void flushDatagrams();
    bool sendDatagramBatch();
    const SockAddr& destinationOf(const NetBuffer& buffer) const;

    IoEngine& m_engine;
    const i32 m_connId;
    platform::Socket m_socket;
    SockType m_sockType = SockType::kTcp;
    bool m_bindLocal = false;
    SockAddr m_localAddr;
    SockAddr m_remoteAddr;
    INetMsgSink* m_sink = nullptr;
    std::vector<std::unique_ptr<LinkLayer>> m_layers;  ///< From the link down to the socket.
    u32 m_connectStartMs = 0;
    std::atomic<Status> m_status{Status::kNew};
    std::atomic<bool> m_failed{false};
    std::atomic<bool> m_isCut{false};

    BlockBuf m_input;

    std::recursive_mutex m_outputLock;
    std::deque<NetBufferPtr> m_output;
    bool m_holdsBatch = false;  ///< The output has datagrams that a send batch still holds.
    /// A send error is logged the first time, then once in so many or after a span without.
    static constexpr u32 kSendErrorsPerLogLine = 2000;
    static constexpr u32 kSendErrorLogSpanMs = 20'001;
    EveryNth m_sendErrors{kSendErrorsPerLogLine};
    bool m_paused = false;
};

}  // namespace VXMediaTrans
