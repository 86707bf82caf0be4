#pragma once

#include <span>
#include <utility>

#include <vxmediatrans/types.h>

#include "net/net_buffer.h"

namespace VXMediaTrans {

/// Connection ids count from 1 and are never used twice in a process.
inline constexpr i32 kNoConnId = -1;

enum class NetMsgType : u32 {
    kConnected = 0,        ///< Ready for the link, after any key exchange or TLS handshake.
    kPacket = 1,           ///< One complete frame.
    kError = 2,            ///< The connection is of no further use; its link must close it.
    kStateChange = 7,      ///< Informative only.
    kRawData = 8,          ///< The bytes of one read of an unframed connection.
    kKeyExchangeSent = 9,  ///< TCP is up and the key exchange request has left.
    kNone = 0xffffffff,
};

/// One event of a connection.
struct NetMsgInfo {
    i32 m_connId = kNoConnId;
    NetMsgType m_type = NetMsgType::kNone;
    /// Where a sink that queues the record keeps the bytes that came with it.
    NetBufferPtr m_buffer;
    /// With kError: the stream was cut, as a TCP stream that the peer resets or a TLS stream that
    /// ends without its close_notify, so what came of it may be short of what the peer sent.
    bool m_isCut = false;
    /// With kStateChange: why the server's certificate was refused, as the TLS library's verify
    /// result (X509_V_ERR_...); 0 for any other change.
    i32 m_refusedCertificate = 0;

    void reset() { *this = {}; }
};

/// Receives the events of connections.
class INetMsgSink {
public:
    virtual ~INetMsgSink() = default;

    /// Called on the IO thread, or on the thread that connects or sends; it must only queue.
    /// @param buffer the bytes of kPacket and kRawData, otherwise null.
    virtual void onRecvPacket(const NetMsgInfo& info, NetBufferPtr buffer) = 0;

    /// The events of one read, in order, with their buffers; called on the IO thread. A sink that
    /// queues them in one go wakes its thread once for them all.
    virtual void onRecvPackets(std::span<NetMsgInfo> messages) {
        for (NetMsgInfo& message : messages) {
            onRecvPacket(message, std::move(message.m_buffer));
        }
    }
};

}  // namespace VXMediaTrans
