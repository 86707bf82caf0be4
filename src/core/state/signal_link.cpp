/*
 * Wraps a UDP link for talking to the signal service on the loopback address. The object registers
 * itself as the link's event and data handler, drops datagrams from other peers and passes the
 * rest to the borrowed handler. Being connected is not enough to be usable: the owner must also
 * feed pongs into onPingRes(), whose time stamp isAlive() tests. The stamp is atomic, since it may
 * be written and read on different threads.
 */
#include "core/state/signal_link.h"

#include "core/state/vx_user_info.h"
#include "core/threads/transport_thread.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/system/address_utils.h"
#include "protocol/messages/signal_channel.h"

namespace VXMediaTrans {

namespace {

/// The service learns the local port from the host, so the socket must really have that port.
constexpr bool kBindLocalPort = true;

}  // namespace

// The link gets this object for both of its handler roles, so received data goes through the peer
// check in onData() before the real handler has it.
SignalLink::SignalLink(ILinkDataHandler* dataHandler)
    : m_dataHandler(dataHandler), m_link(this, this, TransportThread::instance(), kBindLocalPort) {}

SignalLink::~SignalLink() {
    close();
}

void SignalLink::connect(u32 ip, const std::vector<u16>& ports) {
    const bool started = m_link.connect(ip, ports);
    logMessage(kLogInfo, "%s signal connect,ip:%s,ret:%u,connid:%u", LogTag::kSignal,
               ipToBracketString(ip).c_str(), started, static_cast<u32>(m_link.getConnId()));
}

void SignalLink::close() {
    m_link.close();
}

void SignalLink::onPingRes(const std::string& text) {
    m_lastPongTime = host::tickCount();
    logMessage(kLogInfo, "%s signal ping res %s", LogTag::kSignal, text.c_str());
}

bool SignalLink::isAlive() const {
    // Read once, and before the clock. Were the clock read first, a pong arriving in between could
    // be later than it, and the unsigned difference would wrap to a huge value.
    const u32 lastPong = m_lastPongTime;
    const u32 now = host::tickCount();
    // A pong at tick 10000 keeps the link alive up to tick 15999; at 16000 it no longer is.
    return lastPong != 0 && seqNotOlder(now, lastPong) && now - lastPong < kAliveMs;
}

bool SignalLink::isUsable() const {
    return VXUserInfo::instance()->getSignalPort() != 0 && getLocalPort() != 0 && isAlive();
}

bool SignalLink::send(u32 uri, const Marshallable& message) {
    return m_link.send(uri, message) != 0;
}

// The packet travels as an opaque payload. The service name and the uri go beside it in the
// envelope, and the local port tells the service which socket sent it.
bool SignalLink::sendToService(const std::string& service, u32 uri, const std::string& packet) {
    PSignalServiceRequest request;
    request.m_service = service;
    request.m_uri = uri;
    request.m_payload = packet;
    request.m_localPort = getLocalPort();
    return send(PSignalServiceRequest::kUri, request);
}

void SignalLink::onData(const u8* data, u32 length, u32 recvTime, LinkBase& link, u32 now) {
    // The socket hears anyone, and a signal message can name the proxies that media is sent to.
    if (link.getPeerIp() == kLoopbackIp && m_dataHandler != nullptr) {
        m_dataHandler->onData(data, length, recvTime, link, now);
    }
}

void SignalLink::onChannelClosed(LinkBase& /*link*/) {
    logEvent(__func__);
}

void SignalLink::onChannelConnected(LinkBase& link) {
    // No login follows that could make the link ready later, so it is declared ready as soon as
    // the channel is up.
    link.onReady();
    logEvent(__func__);
}

void SignalLink::onOpenTcpChannel(LinkBase& /*link*/, int result) {
    logEvent(__func__, " errorCode " + std::to_string(static_cast<u32>(result)));
}

void SignalLink::onThreeShakeHands(LinkBase& /*link*/) {
    logEvent(__func__);
}

// Failed ports are not remembered: addFailPort() only logs, and the answer here is false for every
// port.
bool SignalLink::findFailPort(u16 port) {
    logEvent(__func__, " port " + std::to_string(port));
    return false;
}

void SignalLink::addFailPort(u16 port) {
    logEvent(__func__, " port " + std::to_string(port));
}

void SignalLink::logEvent(const char* event, const std::string& detail) const {
    logMessage(kLogInfo, "%s signal link,%s localport %u connid:%u%s", LogTag::kSignal, event,
               getLocalPort(), static_cast<u32>(m_link.getConnId()), detail.c_str());
}

}  // namespace VXMediaTrans
