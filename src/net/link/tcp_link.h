#pragma once

#include <string>
#include <utility>

#include "net/link/link_base.h"

namespace VXMediaTrans {

inline constexpr u32 kTcpLoginTimeoutMs = 5000;

/// Plain TCP; received bytes reach the data handler unframed.
class TcpLink final : public LinkBase {
public:
    TcpLink(ILinkHandler* handler, ILinkDataHandler* dataHandler, TransportThread* thread,
            u32 value = 0)
        : LinkBase({SockType::kTcp, kTcpLoginTimeoutMs}, handler, dataHandler, thread, value) {}
    ~TcpLink() override { retire(); }

private:
    std::vector<LayerDesc> layers() const override { return {DirectLayerDesc{}}; }
};

/// Frames over TCP under the proxies' link encryption. One connect() tries at most two ports.
class TcpEncLink final : public LinkBase {
public:
    static constexpr u32 kKeyRequestUri = 17 << 8 | 4;
    static constexpr u32 kKeyResponseUri = 135 << 8 | 2;

    TcpEncLink(ILinkHandler* handler, ILinkDataHandler* dataHandler, TransportThread* thread,
               bool bindLocal = false, u32 value = 0)
        : LinkBase({SockType::kTcp, kTcpLoginTimeoutMs, bindLocal, kMaxFailedPorts}, handler,
                   dataHandler, thread, value) {}
    ~TcpEncLink() override { retire(); }

private:
    static constexpr u32 kMaxFailedPorts = 2;

    std::vector<LayerDesc> layers() const override {
        return {EncLayerDesc{kKeyRequestUri, kKeyResponseUri}};
    }
};

/// TLS; the decrypted bytes reach the data handler unframed.
class TcpSslLink final : public LinkBase {
public:
    TcpSslLink(ILinkHandler* handler, ILinkDataHandler* dataHandler, TransportThread* thread,
               u32 value = 0)
        : LinkBase({SockType::kTcp, kTcpLoginTimeoutMs}, handler, dataHandler, thread, value) {}
    ~TcpSslLink() override { retire(); }

    /// The name or dotted address that the certificates of later connections must carry.
    void setHostName(std::string hostName) { m_hostName = std::move(hostName); }

private:
    std::vector<LayerDesc> layers() const override {
        return {TlsLayerDesc{m_hostName}, DirectLayerDesc{}};
    }

    std::string m_hostName;
};

}  // namespace VXMediaTrans
