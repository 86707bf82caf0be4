#pragma once

#include <array>
#include <memory>
#include <vector>

#include <vxmediatrans/types.h>

#include "audio/link/fast_access_state.h"
#include "foundation/thread/timer_handler.h"
#include "net/link/link_base.h"
#include "net/link/link_handler.h"
#include "net/proxy_link_info.h"
#include "protocol/wire/net_addr.h"

namespace VXMediaTrans {

class AudioLinkManager;

/// A TCP and a UDP channel to one audio proxy, as master or as slave.
///
/// The master logs in on TCP, then checks UDP and logs in there. The slave stands by: its channels
/// become ready on a check answer, and it logs in only on UDP in double-link mode. A channel's
/// owner flag is its logged-in mark.
///
/// It belongs to the transport thread, but any thread may call sendVia() and read the channels.
class AudioLink final : public ILinkHandler, public IProxyLinkInfo {
public:
    using LoginValues = std::array<u32, 3>;

    AudioLink(AudioLinkManager& owner, ILinkDataHandler& dataHandler, bool isMaster);
    ~AudioLink() override;

    bool isMaster() const { return m_isMaster; }
    void becomeMaster();
    void becomeSlave();
    void onDoubleLinkChanged();
    void onTimer(u32 now);

    // Opening and closing
    void reset();
    /// Closes the channels and gives up the address.
    void resetChannels();
    /// Starts over on the same address.
    void closeAndReopen();
    void reopenIfNoAddress();
    void useForcedProxies(const std::vector<NetAddr>& addresses);
    /// Gives up an address from the reserve once the pool has better ones.
    void dropVanishedReserve();
    void checkUdpReconnect(u32 now);
    void leaveUdpIfLoggedIn();
    void countDisconnects();
    bool hasProxy() const { return m_proxyAvailable; }
    void setHasProxy(bool hasProxy) { m_proxyAvailable |= hasProxy; }

    // The proxy's answers
    bool ownsLink(const LinkBase& link) const {
        return &link == m_tcp.get() || &link == m_udp.get();
    }
    void onLoginSuccess(LinkBase& link);
    void onLoginFailed(LinkBase& link);
    void onCheckRes(u32 rttMs, u32 now, LinkBase& link);
    void onRtt(LinkBase& link, u32 rttMs, u32 now);
    void setLoginValues(const LoginValues& values) { m_loginValues = values; }
    const LoginValues& getLoginValues() const { return m_loginValues; }
    /// Tells the host of a step on the way to the proxy.
    static void notifyState(u32 state, u32 ip, u16 port);

    // Sending
    /// Returns the bytes sent; 0 when the channel is not logged in.
    u32 sendVia(u32 uri, const Marshallable& message, Channel channel);
    void sendRttReport(u32 rttMs);

    // Fast access
    void setFastAccess(bool on) { m_fastAccess.setFastAccess(on, roleName()); }
    void disableFastAccess() { setFastAccess(false); }
    u32 getFastAccessInterval() const { return m_fastAccess.getFastAccessInterval(); }
    void onVideoStreamNotify(i32 durationMs, const VideoCaptureTimes& frames);

    // What decides a change of roles
    bool isUdpUnstable(u32 timeoutMs, u32 now) const;
    bool isRttGood(Channel channel, u32 now) const;
    bool isHighRtt() const;

    LinkBase& getChannel(Channel channel) const {
        return channel == Channel::kTcp ? *m_tcp : *m_udp;
    }
    bool isChannelReady(Channel channel) const override { return getChannel(channel).isReady(); }
    bool isUdpOff() const override { return m_address.m_udpOff; }
    bool isRecvTimeout(Channel channel, u32 timeoutMs, u32 now) const override {
        return getChannel(channel).isRecvTimeout(timeoutMs, now);
    }
    bool isVipProxy() const override { return m_address.m_isVipProxy; }
    bool isAddressExhausted() const override;
    u32 getRtt() const override { return liveStatics().getRtt(); }
    u32 getLastRtt() const { return liveStatics().getLastRtt(); }
    u32 getAverageRtt(u32 now) const override;
    u32 getFirstRtt() const override { return liveStatics().getFirstRtt(); }
    u32 getChannelRtt(Channel channel) const override { return getLinkStatics(channel).getRtt(); }
    u32 getIp(Channel channel) const override { return getChannel(channel).getIp(); }
    u16 getPort(Channel channel) const override { return getChannel(channel).getPort(); }
    u32 getWanIp() const override { return m_tcp->getWanIp(); }
    LinkStatics& getLinkStatics(Channel channel) const override {
        return getChannel(channel).getLinkStatics();
    }
    const NetAddr& getCurAddr() const override { return m_address; }

private:
    void onChannelClosed(LinkBase& link) override;
    void onChannelConnected(LinkBase& link) override;
    void onChannelPing(LinkBase& link) override;
    void onOpenTcpChannel(LinkBase& link, int result) override;
    void onThreeShakeHands(LinkBase& link) override;
    bool findFailPort(u16 port) override;
    void addFailPort(u16 port) override;

    const char* roleName() const { return audioRoleName(m_isMaster); }
    const LinkStatics& liveStatics() const {
        return (m_tcp->isReady() ? m_tcp : m_udp)->getLinkStatics();
    }
    void setRole(bool isMaster);
    void relogin();

    void openChannel();
    NetAddr takeReserve();
    bool isReserveDue(u32 now) const;
    void openTcpChannel();
    void openUdpChannel();
    void closeChannels();
    void releaseAddress();
    void onTcpConnected();
    void onTcpAnswered(bool loggedIn);
    void onUdpAnswered(bool loggedIn);
    void onSlaveUdpCheckRes(u32 rttMs, u32 now);
    void checkRecvTimeout(u32 now);

    void sendTcpLogin();
    void sendUdpLogin();
    void sendQvsLogin(LinkBase& link);
    void sendWqLogin(LinkBase& link);
    void sendCheck(LinkBase& link);
    void sendPing(LinkBase& link);
    void sendTcpLeave();
    void sendUdpLeave();
    void sendLeave(Channel channel);

    AudioLinkManager& m_owner;
    const std::unique_ptr<LinkBase> m_tcp;
    const std::unique_ptr<LinkBase> m_udp;
    const u32 m_linkStamp;
    bool m_isMaster;
    NetAddr m_address;  ///< Its `m_rtt` counts the failures in a row.
    FastAccessState m_fastAccess;
    LoginValues m_loginValues{};
    bool m_proxyAvailable = false;
    u32 m_udpConnectTime = 0;
    u32 m_highRttCount = 0;
    u32 m_reserveTime = 0;  ///< When an address was last taken from the reserve.
    size_t m_reserveIndex = 0;
    TimerBinding m_loginWaitTimer;
};

}  // namespace VXMediaTrans
