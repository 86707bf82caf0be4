#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "cdn/proxy/ping_rtts.h"
#include "core/state/proxy_ip_mgr.h"
#include "foundation/counters.h"
#include "net/link/link_handler.h"
#include "net/proxy_link_info.h"

namespace VXMediaTrans {

class Marshallable;
class VideoLinkManager;
struct PCdnProxyPingRes;

/// One P2P stream's two channels to a CDN proxy. TCP carries the register and all that the viewer
/// asks of the proxy. UDP carries pings, from which the viewer learns its public address, and is
/// the socket on which it talks to its peers.
///
///     idle -address-> opening -register accepted-> registered
///                        ^                             | closed, refused or silent for a minute
///                        +-- a second for each close --+
///
/// The UDP channel needs no login and outlasts a TCP close. Transport thread only.
class CdnProxyLink final : public IProxyLinkInfo, private ILinkHandler, private ILinkDataHandler {
public:
    CdnProxyLink(VideoLinkManager& owner, ILinkDataHandler& dataHandler, u64 streamId);
    ~CdnProxyLink() override;

    void openIfNoAddress();
    /// Connects TCP anew, to the same proxy if there is one.
    void closeAndReopen();
    /// Unregisters and closes.
    void stopCdnProxyLink();
    /// Once a second.
    void onTimer(u32 tick, u32 now);

    // What the proxy says.
    /// Whether a register answer may come on this channel now.
    bool expectsRegisterAnswer(const LinkBase& channel) const;
    void onLoginSuccess();
    void onLoginFailed();
    void onRecvCdnProxyPing(const PCdnProxyPingRes& answer, const LinkBase& channel);
    /// Moves to one of these proxies at a random time within the interval.
    void forceConnect(const std::vector<NetAddr>& addresses, u32 intervalMs);

    // Each returns the bytes sent, which are none while the channel is not ready.
    u32 sendPacket(u32 uri, const Marshallable& message, Channel channel);
    u32 sendPacket2Peer(u32 ip, u16 port, u32 uri, const Marshallable& message);
    void sendCdnProxyPing(Channel channel);

    bool isLoggedIn() const { return m_loggedIn; }
    bool isCurrentAddr(const NetAddr& address) const { return address == m_current; }
    ProxyIPMgr& getProxyIPMgr() { return m_pool; }
    u32 getUdpLocalIp() const;
    u16 getUdpLocalPort() const;
    const PingRtts& getPingRtts(Channel channel) const;
    /// Over the last ten seconds; 0 while the channel is not ready.
    u32 getPingRttAverage(Channel channel, u32 now) const;
    /// Writes the TCP channel's figures under their report keys, and restarts them.
    void fillLinkStatics(std::map<u32, u32>& items);
    void logAddresses() const;

    // IProxyLinkInfo, for which TCP is the live channel.
    bool isChannelReady(Channel channel) const override;
    bool isUdpOff() const override { return false; }
    bool isRecvTimeout(Channel channel, u32 timeoutMs, u32 now) const override;
    bool isVipProxy() const override { return m_current.m_isVipProxy; }
    bool isAddressExhausted() const override { return !hasAddress() && m_pool.isAllEmpty(); }
    u32 getRtt() const override { return getChannelRtt(Channel::kTcp); }
    u32 getAverageRtt(u32 now) const override;
    u32 getFirstRtt() const override;
    u32 getChannelRtt(Channel channel) const override;
    u32 getIp(Channel channel) const override;
    u16 getPort(Channel channel) const override;
    u32 getWanIp() const override;
    LinkStatics& getLinkStatics(Channel channel) const override;
    const NetAddr& getCurAddr() const override { return m_current; }

private:
    /// An order to change proxies that waits for its time.
    struct ForcedSwitch {
        std::vector<NetAddr> m_addresses;
        u32 m_orderTime = 0;
        u32 m_delayMs = 0;
    };

    void onChannelConnected(LinkBase& channel) override;
    void onChannelClosed(LinkBase& channel) override;
    void onChannelPing(LinkBase& channel) override;
    void onOpenTcpChannel(LinkBase& channel, int result) override;
    void onThreeShakeHands(LinkBase& channel) override;
    bool findFailPort(u16 port) override;
    void addFailPort(u16 port) override;
    /// The UDP channel's datagrams, which anybody may have sent.
    void onData(const u8* data, u32 length, u32 recvTime, LinkBase& channel, u32 now) override;

    LinkBase& getChannel(Channel channel) const;
    bool hasAddress() const { return m_current.m_ip != 0; }
    void resetCurrentAddress() { m_current.m_ip = 0; }

    void openCdnProxyLink();
    void openTcpChannel();
    void openUdpChannel();
    void onTcpClosed();
    void closeUdpChannel();
    void closeChannels();
    void countDisconnects();

    void checkRecvTimeout(Channel channel, u32 now);
    void reviveUdpChannel(u32 now);
    void reconnectWhenDue(u32 now);
    /// False, with a notice to the host, when the pool is empty.
    bool checkAvailableVp();
    void notifyNoProxy() const;
    void ForceConnectProxy(const std::vector<NetAddr>& addresses);

    void sendCdnProxyLogin();
    void leaveCdnProxyTcpLink();
    void reportLoginFailure(bool failed) const;

    VideoLinkManager& m_owner;
    ILinkDataHandler& m_dataHandler;
    const u64 m_streamId;
    ProxyIPMgr m_pool;
    NetAddr m_current;
    std::optional<ForcedSwitch> m_forcedSwitch;
    PingRtts m_tcpRtts;
    PingRtts m_udpRtts;

    bool m_loggedIn = false;
    /// A register went out on this TCP connection and has had no answer. The proxy may have taken
    /// it, so leaving takes it back as well.
    bool m_registerPending = false;
    bool m_reconnectPending = false;  ///< From a timed reconnect to the next close: a re-login.
    u32 m_closeCount = 0;             ///< Of the TCP channel, since the last accepted register.
    u32 m_lastTcpCloseStamp = 0;
    u32 m_udpOpenStamp = 0;
    /// Anyone may send to the UDP port: what does not come from the proxy is thinned by its uri,
    /// and a uri's line comes again at its first datagram a span after its last line.
    static constexpr u32 kDropsPerLogLine = 100;
    static constexpr u32 kDropsLogSpanMs = 10'000;
    static constexpr std::size_t kDroppedUrisApart = 8;
    EveryNthPerKey<u32, kDroppedUrisApart, kDropsPerLogLine, kDropsLogSpanMs> m_droppedUriLogs;

    const std::unique_ptr<LinkBase> m_tcpChannel;
    const std::unique_ptr<LinkBase> m_udpChannel;
};

}  // namespace VXMediaTrans
