#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "net/link/link_handler.h"
#include "net/link/udp_link.h"

namespace VXMediaTrans {

/// The UDP link to the signal service that the host runs on this machine. It needs no login, and
/// counts as alive for six seconds after each pong.
///
/// The link's events come on the transport thread; any thread may ask and send.
class SignalLink final : private ILinkHandler, private ILinkDataHandler {
public:
    /// The handler gets what the service sends; it is borrowed.
    explicit SignalLink(ILinkDataHandler* dataHandler);
    ~SignalLink() override;

    void connect(u32 ip, const std::vector<u16>& ports);
    void close();
    u16 getLocalPort() const { return m_link.getLocalPort(); }

    void onPingRes(const std::string& text);
    bool isAlive() const;
    /// Whether to send here rather than through the host: a service is configured and alive.
    bool isUsable() const;

    /// False while the link is not ready.
    bool send(u32 uri, const Marshallable& message);
    /// Sends a whole frame on to a named service behind the link.
    bool sendToService(const std::string& service, u32 uri, const std::string& packet);

private:
    static constexpr u32 kAliveMs = 6000;

    void onData(const u8* data, u32 length, u32 recvTime, LinkBase& link, u32 now) override;
    void onChannelClosed(LinkBase& link) override;
    void onChannelConnected(LinkBase& link) override;
    void onOpenTcpChannel(LinkBase& link, int result) override;
    void onThreeShakeHands(LinkBase& link) override;
    bool findFailPort(u16 port) override;
    void addFailPort(u16 port) override;
    void logEvent(const char* event, const std::string& detail = {}) const;

    ILinkDataHandler* const m_dataHandler;
    UdpLink m_link;
    std::atomic<u32> m_lastPongTime = 0;  ///< 0 before the first pong.
};

}  // namespace VXMediaTrans
