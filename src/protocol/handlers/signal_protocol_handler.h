#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/counters.h"
#include "foundation/stats/flow_counter.h"
#include "net/link/link_handler.h"
#include "protocol/handlers/inbound_packet.h"

namespace VXMediaTrans {

class Unpack;

/// Dispatches what arrives through the host's signal channel: packets of the local signal link,
/// and frames that the host hands over in requests. Called on the transport thread.
class SignalProtocolHandler : public ILinkDataHandler {
public:
    void onData(const u8* data, u32 length, u32 recvTime, LinkBase& link, u32 now) override;

    /// Takes a frame from the host. Its header is skipped unread: `uri` says what it is.
    void handle(u32 uri, std::string_view frame);

    /// The same for a presenter's proxy list, which does not name its stream itself.
    void handlePresenterVideoProxy(u32 uri, std::string_view frame, const std::string& streamName,
                                   u64 seqId, const std::string& extParam);

private:
    /// Counts the frame; false when it is too short to be one.
    bool acceptFrame(u32 uri, std::string_view frame, const char* funcName);
    /// False when the uri has no handler.
    bool dispatch(u32 uri, Unpack& body);
    void onLinkdToVideoSdk(Unpack& body);

    FlowCounter m_flow;
    /// The local link's port takes datagrams from anyone on the machine: unknown uris are thinned
    /// by the uri, as on the proxy links.
    static constexpr std::size_t kUnknownUrisApart = 8;
    EveryNthPerKey<u32, kUnknownUrisApart, PacketLogLimits::kPacketsPerLine,
                   PacketLogLimits::kSpanMs>
        m_unknownUriLogs;
};

}  // namespace VXMediaTrans
