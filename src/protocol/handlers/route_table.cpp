#include "protocol/handlers/route_table.h"

#include <utility>

#include "foundation/log.h"
#include "protocol/wire/packet_reader.h"

namespace VXMediaTrans {

bool hasSuccessCode(const InboundPacket& packet) {
    if (packet.resCode() != kResSuccess) {
        logMessage(kLogInfo, "!!!bug in func %s, resCode %u", packet.funcName(), packet.resCode());
        return false;
    }
    return true;
}

void RouteTable::addUnread(u32 uri, const char* name) {
    registerHandler(uri, name, hasSuccessCode, nullptr);
}

void RouteTable::registerHandler(u32 uri, const char* name, bool (*admit)(const InboundPacket&),
                                 Handler handler) {
    Route route{std::string("VXMediaTrans::ProtocolHandler::") + name, admit, std::move(handler)};
    if (!m_routes.try_emplace(uri, std::move(route)).second) {
        logMessage(kLogInfo, "%s", "");
    }
}

bool RouteTable::dispatch(PacketReader& reader, LinkBase& link) const {
    const auto found = m_routes.find(reader.uri());
    if (found == m_routes.end()) {
        return false;
    }
    const Route& route = found->second;
    const InboundPacket packet(reader, link, route.m_funcName.c_str());
    if (route.m_admit(packet) && route.m_handler) {
        route.m_handler(packet);
    }
    return true;
}

}  // namespace VXMediaTrans
