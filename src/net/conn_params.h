#pragma once

#include <string>
#include <variant>
#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class INetMsgSink;

enum class SockType : u32 { kTcp = 1, kUdp = 2 };

/// An RSA key exchange, then RC4 in both directions.
struct EncLayerDesc {
    u32 requestUri = 0;
    u32 responseUri = 0;
};

/// Received bytes go up as they come, without framing.
struct DirectLayerDesc {};

/// The connection speaks TLS, and the server's certificate must be that of the host.
struct TlsLayerDesc {
    std::string hostName;
};

using LayerDesc = std::variant<EncLayerDesc, DirectLayerDesc, TlsLayerDesc>;

/// What a connection is made from. Addresses are in network byte order, ports in host order.
struct ConnParams {
    SockType sockType = SockType::kTcp;
    bool bindLocal = false;  ///< Bind to localPort on every local address before use.
    u16 localPort = 0;
    u32 remoteIp = 0;
    u16 remotePort = 0;
    INetMsgSink* sink = nullptr;    ///< Without one the connection reports nothing.
    std::vector<LayerDesc> layers;  ///< From the link down to the socket.
};

}  // namespace VXMediaTrans
