#pragma once

#include <memory>

#include <vxmediatrans/types.h>

#include "foundation/counters.h"

namespace VXMediaTrans {

class SignalLink;
class SignalProtocolHandler;

/// Owns the link to the host's local signal service and the dispatcher of signal messages.
///
/// The keep-alive goes round in a circle: the ping is an event, the host passes it to its service,
/// and the pong comes back over the link. Driven on the transport thread.
class SignalManager {
public:
    SignalManager();
    ~SignalManager();

    /// Connects, or connects anew, to the configured port.
    void start();
    void stop();
    /// Once a second; pings at the first tick and at every fifth from there.
    void onTimer(u32 tick);

    SignalLink& getSignalLink() const { return *m_link; }
    SignalProtocolHandler& getProtocolHandler() const { return *m_protocolHandler; }

private:
    static constexpr u32 kPingEveryTicks = 5;
    static constexpr u32 kLogEveryPings = 100;

    void sendPing();

    const std::unique_ptr<SignalProtocolHandler> m_protocolHandler;
    const std::unique_ptr<SignalLink> m_link;
    EveryNth m_pingLog{kLogEveryPings};
};

}  // namespace VXMediaTrans
