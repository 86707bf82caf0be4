#pragma once

// The envelopes of the host's signal channel.

#include <string>

#include "protocol/wire/message.h"

namespace VXMediaTrans {

/// One text: the pong of the local signal link, and the wrapping of tokens and control slices.
struct PSignalStringMsg : Message<PSignalStringMsg> {
    static constexpr u32 kUri = makeUri(0, ServerType::kSignalPong);

    std::string m_text;

    void reset() { m_text.clear(); }

    static void fields(auto& io, auto& self) { io(self.m_text); }
};

/// Carries another message to this module.
struct PLinkdToVideoSdk : Message<PLinkdToVideoSdk> {
    static constexpr u32 kUri = makeUri(10405, ServerType::kVideoLogin);

    u32 m_reserved = 0;
    std::string m_packet;  ///< A whole frame, header included.

    static void fields(auto& io, auto& self) {
        io(self.m_reserved);
        io.longString(self.m_packet);
    }
};

/// Carries a request to a named service behind the local signal link.
struct PSignalServiceRequest : Message<PSignalServiceRequest> {
    static constexpr u32 kUri = makeUri(0, ServerType::kSignalRequest);

    std::string m_service;
    u8 m_reserved = 0;
    u32 m_uri = 0;
    std::string m_payload;  ///< A whole frame, header included.
    u16 m_localPort = 0;    ///< Where the answer is to go.

    static void fields(auto& io, auto& self) {
        io(self.m_service, self.m_reserved, self.m_uri, self.m_payload, self.m_localPort);
    }
};

}  // namespace VXMediaTrans
