#pragma once

#include <cstddef>

#include "foundation/counters.h"
#include "foundation/stats/flow_counter.h"
#include "net/link/link_handler.h"
#include "protocol/handlers/route_table.h"

namespace VXMediaTrans {

/// Receives every packet of every proxy link, counts it, and dispatches it by its uri.
/// Called on the transport thread.
class ProtocolHandler : public ILinkDataHandler {
public:
    ProtocolHandler();

    void onData(const u8* data, u32 length, u32 recvTime, LinkBase& link, u32 now) override;

private:
    RouteTable m_routes;
    FlowCounter m_flow;
    /// Unknown uris are thinned by the uri.
    static constexpr std::size_t kUnknownUrisApart = 8;
    EveryNthPerKey<u32, kUnknownUrisApart, PacketLogLimits::kPacketsPerLine,
                   PacketLogLimits::kSpanMs>
        m_unknownUriLogs;
};

}  // namespace VXMediaTrans
