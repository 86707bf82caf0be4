#pragma once

#include "net/link/link_base.h"

namespace VXMediaTrans {

/// One clear frame per datagram, accepted from any source. The link is connected as soon as its
/// socket exists, so the owner hears onChannelConnected() from within connect() on the transport
/// thread, or, for a connect() made on another thread, when the transport thread runs it.
class UdpLink final : public LinkBase {
public:
    /// @param bindLocal whether the socket really takes the port that getLocalPort() reports.
    UdpLink(ILinkHandler* handler, ILinkDataHandler* dataHandler, TransportThread* thread,
            bool bindLocal = false, u32 value = 0)
        : LinkBase({SockType::kUdp, kLoginTimeoutMs, bindLocal}, {}, handler, dataHandler, thread,
                   value) {}

private:
    static constexpr u32 kLoginTimeoutMs = 2000;
};

}  // namespace VXMediaTrans
