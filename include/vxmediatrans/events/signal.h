#pragma once

#include <string>

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// A packed statistics message for the host to forward through its own signal channel.
struct AudioPlayStaticsEvent : Record<1001> {
    u32 m_kind = 0;
    u32 m_uri = 0;
    std::string m_packet;
};

/// Every five seconds inside a channel. A host that runs a local signal service has it answer with
/// a pong to the module's signal link, whose port is in the "localport" log line; statistics then
/// go to the service instead of coming as AudioPlayStaticsEvent.
struct PMedia2SignalPing : Record<1017> {
    u32 m_stamp = 0;  ///< The host's clock.
};

}  // namespace VXMediaTrans
