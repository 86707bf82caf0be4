#pragma once

// Every packet of a proxy link takes the same four steps, and ends at the first that fails:
//
//   admit     look at the header, and at whether the module wants such a message now
//   decode    read the body
//   account   count the bytes and mark the link as alive
//   forward   hand the message to its owner
//
// A route names the message, a Handling for the first and third step, and the last step itself.

#include <functional>
#include <string>
#include <unordered_map>
#include <utility>

#include <vxmediatrans/types.h>

#include "protocol/handlers/inbound_packet.h"

namespace VXMediaTrans {

/// Admits a packet whose result code is success, and logs any other.
bool hasSuccessCode(const InboundPacket& packet);

/// The steps that a family of messages shares.
struct Handling {
    bool (*m_admit)(const InboundPacket&) = hasSuccessCode;
    void (*m_account)(const InboundPacket&) = nullptr;
};

/// The handlers by uri. Filled once; after that any number of packets may be dispatched.
class RouteTable {
public:
    template <class Msg>
    using Forward = void (*)(Msg& message, const InboundPacket& packet);
    using Handler = std::function<void(const InboundPacket&)>;

    /// Routes the message's own uri. Without `forward` the message is only checked and counted.
    template <class Msg>
    void add(const char* name, Handling handling, Forward<Msg> forward = nullptr) {
        add<Msg>(Msg::kUri, name, handling, forward);
    }

    template <class Msg>
    void add(u32 uri, const char* name, Handling handling, Forward<Msg> forward = nullptr) {
        registerHandler(uri, name, handling.m_admit, [=](const InboundPacket& packet) {
            Msg message;
            if (!packet.decode(message)) {
                return;
            }
            if (handling.m_account != nullptr) {
                handling.m_account(packet);
            }
            if (forward != nullptr) {
                forward(message, packet);
            }
        });
    }

    /// Routes a uri whose body is of no interest.
    void addUnread(u32 uri, const char* name);

    /// Routes a uri to a handler that decodes for itself. A uri keeps its first handler.
    void registerHandler(u32 uri, const char* name, bool (*admit)(const InboundPacket&),
                         Handler handler);

    /// The reader has read the header; now is the module clock. False when the uri has no route.
    bool dispatch(PacketReader& reader, LinkBase& link, u32 now) const;

private:
    struct Route {
        Route(std::string funcName, bool (*admit)(const InboundPacket&), Handler handler)
            : m_funcName(std::move(funcName)), m_admit(admit), m_handler(std::move(handler)) {}

        std::string m_funcName;
        bool (*m_admit)(const InboundPacket&);
        Handler m_handler;
        mutable PacketLogLimits m_logLimits;
    };

    std::unordered_map<u32, Route> m_routes;
};

// One function, and one file, for each family of messages.
void addAudioControlRoutes(RouteTable& routes);
void addVoiceRoutes(RouteTable& routes);
void addVideoLinkRoutes(RouteTable& routes);
void addVideoStreamRoutes(RouteTable& routes);
void addVideoNoticeRoutes(RouteTable& routes);
void addCdnProxyRoutes(RouteTable& routes);
void addPeerRoutes(RouteTable& routes);

}  // namespace VXMediaTrans
