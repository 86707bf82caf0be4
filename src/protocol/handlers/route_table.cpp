/*
 * Keeps one route per uri and runs a packet through it. The add templates in the header fold
 * decoding, accounting and forwarding into a single handler and pass it to registerHandler;
 * dispatch later finds that handler by the uri the reader took from the header. Log limits live in
 * the route, so refusals of one message do not use up the log lines of another.
 */
#include "protocol/handlers/route_table.h"

#include <utility>

#include "foundation/log.h"
#include "protocol/wire/packet_reader.h"
#include "protocol/wire/uri.h"

namespace VXMediaTrans {

bool hasSuccessCode(const InboundPacket& packet) {
    if (packet.resCode() != kResSuccess) {
        u32 leftOut = 0;
        if (packet.logLimits().m_refused.pass(packet.resCode(), packet.now(), leftOut)) {
            logMessage(kLogInfo, "!!!bug in func %s, resCode %u%s", packet.funcName(),
                       packet.resCode(), LeftOutNote(leftOut).c_str());
        }
        return false;
    }
    return true;
}

void RouteTable::addUnread(u32 uri, const char* name) {
    registerHandler(uri, name, hasSuccessCode, nullptr);
}

void RouteTable::registerHandler(u32 uri, const char* name, bool (*admit)(const InboundPacket&),
                                 Handler handler) {
    // When the uri is taken, try_emplace builds no Route, and `route` points at the earlier entry,
    // whose name the log line below needs.
    const auto [route, added] = m_routes.try_emplace(
        uri, std::string("VXMediaTrans::ProtocolHandler::") + name, admit, std::move(handler));
    if (!added) {
        logMessage(kLogError, "!!!bug uri %u %u registered twice: %s kept, %s%s dropped",
                   uriNumber(uri), uriServerType(uri), route->second.m_funcName.c_str(),
                   "VXMediaTrans::ProtocolHandler::", name);
    }
}

bool RouteTable::dispatch(PacketReader& reader, LinkBase& link, u32 now) const {
    const auto found = m_routes.find(reader.uri());
    if (found == m_routes.end()) {
        return false;
    }
    const Route& route = found->second;
    const InboundPacket packet(reader, link, now, route.m_funcName.c_str(), route.m_logLimits);
    // Routes from addUnread have an empty handler, which must not be called. Their result code is
    // still checked, and the uri still counts as known.
    if (route.m_admit(packet) && route.m_handler) {
        route.m_handler(packet);
    }
    return true;
}

}  // namespace VXMediaTrans
