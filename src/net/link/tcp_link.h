#pragma once

#include <string>
#include <utility>
#include <vector>

#include "net/link/link_base.h"

namespace VXMediaTrans {

inline constexpr u32 kTcpLoginTimeoutMs = 5000;

/// Plain TCP; received bytes reach the data handler unframed.
class TcpLink final : public LinkBase {
public:
    TcpLink(ILinkHandler* handler, ILinkDataHandler* dataHandler, TransportThread* thread,
            u32 value = 0)
        : LinkBase({SockType::kTcp, kTcpLoginTimeoutMs}, {DirectLayerDesc{}}, handler, dataHandler,
                   thread, value) {}
};

/// Frames over TCP under the proxies' link encryption. One connect() tries at most two ports.
class TcpEncLink final : public LinkBase {
public:
    static constexpr u32 kKeyRequestUri = 17 << 8 | 4;
    static constexpr u32 kKeyResponseUri = 135 << 8 | 2;

    TcpEncLink(ILinkHandler* handler, ILinkDataHandler* dataHandler, TransportThread* thread,
               bool bindLocal = false, u32 value = 0)
        : LinkBase({SockType::kTcp, kTcpLoginTimeoutMs, bindLocal, kMaxFailedPorts},
                   {EncLayerDesc{kKeyRequestUri, kKeyResponseUri}}, handler, dataHandler, thread,
                   value) {}

private:
    static constexpr u32 kMaxFailedPorts = 2;
};

/// TLS; the decrypted bytes reach the data handler unframed.
class TcpSslLink final : public LinkBase {
public:
    TcpSslLink(ILinkHandler* handler, ILinkDataHandler* dataHandler, TransportThread* thread,
               u32 value = 0)
        : LinkBase({SockType::kTcp, kTcpLoginTimeoutMs}, layersFor({}), handler, dataHandler,
                   thread, value) {}

    /// The name or dotted address that the certificates of later connections must carry.
    void setHostName(std::string hostName) { setLayers(layersFor(std::move(hostName))); }

private:
    static std::vector<LayerDesc> layersFor(std::string hostName) {
        return {TlsLayerDesc{std::move(hostName)}, DirectLayerDesc{}};
    }
};

}  // namespace VXMediaTrans
