#pragma once

#include "protocol/messages/audio_link.h"
#include "standin/proxy/media_proxy.h"

namespace VXMediaTrans {

/// A stand-in audio proxy, which answers the logins and checks of both families.
struct AudioProxy {
    explicit AudioProxy(u32 ip) : m_server({.ip = ip}) {
        answer<PQVSLoginMediaProxy, PQVSLoginMediaProxyRes>();
        answer<PQVSMediaProxyCheck, PQVSMediaProxyCheckRes>();
        answer<PLoginMediaProxy, PLoginMediaProxyRes2>();
        answer<PMediaProxyCheck, PMediaProxyCheckRes>();
    }

    template <class Request, class Answer>
    void answer() {
        // The handler keeps `this`, so the object must stay where it was built while the server
        // can call it.
        m_server.on<Request>(
            [this](const standin::Peer& peer, const auto&) { m_server.send(peer, Answer{}); });
    }

    MediaProxyAddr address() const {
        return {m_server.ip(), {m_server.tcpPort()}, {m_server.udpPort()}};
    }

    standin::MediaProxy m_server;
};

}  // namespace VXMediaTrans
