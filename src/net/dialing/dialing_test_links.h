#pragma once

#include <vector>

#include "net/link/udp_link.h"

namespace VXMediaTrans {

struct PDialingTestUdpPing;

/// The way to one proxy under test. It is made, used and destroyed on the dialing thread, which
/// must then hold no lock; its link's events come on the transport thread.
class DialingTestLinks final : private ILinkHandler {
public:
    DialingTestLinks();
    ~DialingTestLinks() override;

    void connectUdp(u32 ip, const std::vector<u16>& udpPorts);
    const std::vector<u16>& getUdpPorts() const { return m_udpPorts; }
    /// Until the transport thread has run the connect, whose link is then ready unless it failed.
    bool isConnecting() const { return m_udpLink.hasCallsToRun(); }
    void sendVideoPorxyUdpPing(const PDialingTestUdpPing& ping);

private:
    void onChannelClosed(LinkBase& link) override;
    void onChannelConnected(LinkBase& link) override;

    UdpLink m_udpLink;
    std::vector<u16> m_udpPorts;
};

}  // namespace VXMediaTrans
