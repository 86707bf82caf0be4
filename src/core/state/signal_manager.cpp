/*
 * Runs the signal link's life cycle and its keep-alive. start() connects to the configured
 * loopback port, onTimer() sends a ping as a host event rather than over the link, and messages
 * that arrive on the link go straight to the protocol handler.
 */
#include "core/state/signal_manager.h"

#include <vxmediatrans/events/signal.h>

#include "core/state/signal_link.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "protocol/handlers/signal_protocol_handler.h"

namespace VXMediaTrans {

// The link borrows the protocol handler, so the handler is created first; members are destroyed in
// reverse order, which ends the link before it.
SignalManager::SignalManager()
    : m_protocolHandler(std::make_unique<SignalProtocolHandler>()),
      m_link(std::make_unique<SignalLink>(m_protocolHandler.get())) {}

SignalManager::~SignalManager() {
    stop();
}

void SignalManager::start() {
    const u16 port = VXUserInfo::instance()->getSignalPort();
    m_link->connect(kLoopbackIp, {port});
    logMessage(kLogInfo, "%s signalManager start ip %u port %u", LogTag::kSignal, kLoopbackIp,
               port);
}

void SignalManager::stop() {
    m_link->close();
    logMessage(kLogInfo, "%s signalManager stop", LogTag::kSignal);
}

void SignalManager::onTimer(u32 tick) {
    // Comparing with 1 makes the first tick ping at once: ticks 1, 6, 11 and so on.
    if (tick % kPingEveryTicks == 1) {
        sendPing();
    }
}

void SignalManager::sendPing() {
    PMedia2SignalPing ping;
    ping.m_stamp = host::tickCount();
    host::deliver(ping);
    // Only the log line is thinned out; the ping has already been delivered.
    if (m_pingLog.pass()) {
        logMessage(kLogInfo, "%s send PMedia2SignalPing stamp %u", LogTag::kPing, ping.m_stamp);
    }
}

}  // namespace VXMediaTrans
