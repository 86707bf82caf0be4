/*
 * Fills the route table once, at construction, and then takes each packet through a length check,
 * the header, the flow statistics and the dispatch. A packet that finds no route leaves at most a
 * thinned log line.
 */
#include "protocol/handlers/protocol_handler.h"

#include "foundation/log.h"
#include "protocol/wire/packet_reader.h"
#include "protocol/wire/uri.h"

namespace VXMediaTrans {
namespace {

/// A message that proxies of every family send and that needs neither a handler nor a log line.
constexpr u32 kIgnoredMessageNumber = 10002;

}  // namespace

ProtocolHandler::ProtocolHandler() {
    addAudioControlRoutes(m_routes);
    addVoiceRoutes(m_routes);
    addVideoLinkRoutes(m_routes);
    addVideoStreamRoutes(m_routes);
    addVideoNoticeRoutes(m_routes);
    addCdnProxyRoutes(m_routes);
    addPeerRoutes(m_routes);
}

void ProtocolHandler::onData(const u8* data, u32 length, u32 recvTime, LinkBase& link, u32 now) {
    // Keeps readHeader() from running on less than a full header. Such a packet is not counted
    // either.
    if (length < PacketHeader::kSize) {
        return;
    }
    PacketReader reader(data, length);
    reader.readHeader();
    const u32 uri = reader.uri();

    // Counted before the dispatch, so unknown messages show up in the statistics too. The unsigned
    // difference stays right when the clock wraps between the two times.
    m_flow.add(uri, reader.body().size() + PacketHeader::kSize, now - recvTime);
    if (m_flow.isPeriodOver(now)) {
        m_flow.printFlow(LogTag::kLinkStatics, now);
    }

    u32 leftOut = 0;
    // The dispatch comes first and runs for every packet. The limiter is asked last, so handled
    // and ignored messages do not use up its counts.
    if (!m_routes.dispatch(reader, link, now) && uriNumber(uri) != kIgnoredMessageNumber &&
        m_unknownUriLogs.pass(uri, now, leftOut)) {
        logMessage(kLogInfo, "=======failed to find audio handler for uri %u %u%s", uriNumber(uri),
                   uriServerType(uri), LeftOutNote(leftOut).c_str());
    }
}

}  // namespace VXMediaTrans
