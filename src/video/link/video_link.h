#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "net/link/link_handler.h"
#include "net/proxy_link_info.h"
#include "protocol/wire/net_addr.h"
#include "protocol/wire/stream_group_id.h"
#include "video/link/send_budget.h"
#include "video/link/video_rto_calculator.h"

namespace VXMediaTrans {

class Marshallable;
class VideoLinkManager;
class WQVideoLinkManager;
struct PLoginVideoProxyUniformly;
struct VideoProxyParams;

/// One connection to one video proxy: an encrypted TCP channel and a UDP channel.
///
///     TCP connects -> TCP login -> answer: TCP is ready, UDP opens
///     UDP opens    -> TCP login again and a UDP test -> either answer: UDP login -> UDP is ready
///
/// A broken TCP channel takes UDP with it and is reopened at once; the second break without a
/// login in between hands the decision to the link set. A broken UDP channel is tried again every
/// 20 s, and meanwhile TCP carries the media.
///
/// Events, answers and the tick come on the transport thread. Any thread may use the operations
/// under "Any thread" and the queries of IProxyLinkInfo that do not concern the address.
class VideoLink final : public ILinkHandler, public IProxyLinkInfo {
public:
    VideoLink(VideoLinkManager& linkManager, WQVideoLinkManager& linkSet,
              ILinkDataHandler& dataHandler, u32 linkId);
    ~VideoLink() override;

    // Opening and closing
    /// Takes an address from the link set and connects; false when there is none.
    bool openChannel();
    void CloseChannels();
    void closeAndReopen();
    /// Connects anew unless the link is logged in at the link set's address.
    void updateNetAddr();
    /// Closes and forgets the address and the history of the connection.
    void reset();
    void clearCurAddr() { m_curAddr.m_ip = 0; }
    bool containsAddr(const std::vector<NetAddr>& addresses) const;
    void setNetworkHandle(u64 handle);
    void onTimer(u32 tick, u32 now);

    // The proxy's answers, each with the channel that it came on
    void onLoginSuccess(const LinkBase& link);
    void onLoginFailed(const LinkBase& link);
    void onPingRtt(const LinkBase& link, u32 rttMs, u32 now);
    void onUdpTestRes(const LinkBase& link, u32 rttMs);
    /// The proxy does not know this client as logged in.
    void reLoginVideoLink(const LinkBase& link);
    void setWanIp(u32 ip);
    void setWanPort(u16 port);

    // The link's own messages. A viewer logs in with fast access, a presenter without.
    void sendLogin(Channel channel, const std::set<StreamGroupId>& groupIds, bool fastAccess);
    void sendUdpLeave(const std::set<StreamGroupId>& groupIds);
    void sendTcpLeave(const std::set<StreamGroupId>& groupIds);
    void sendLinkCheck(u32 rttMs);
    void fetchAnchorStreamGroupId(const VideoProxyParams& params);
    void fetchAudienceStreamGroupId(const VideoProxyParams& params);

    /// The largest datagram that IPv4 carries, its IP and UDP headers aside. A UDP login goes whole
    /// in one.
    static constexpr std::size_t kMaxDatagramBytes = 65535 - 20 - 8;
    /// The stream group ids that a stream request's use case asks the proxy for: a video and an
    /// audio one, or an audio one alone. A login names the stream once for each.
    static u32 groupIdsPerStream(u32 useCase);
    /// The bytes of the frame of a login that names these streams, each under groupIdsPerStream()
    /// ids, as sendLogin() fills it. Each name has at most Pack::kMaxStringBytes.
    static std::size_t loginFrameBytes(const std::vector<std::string>& names, u32 useCase);

    // Marks for the subscriber, which clears them once it has subscribed again
    /// A TCP login has succeeded.
    bool getReloginStatus() const { return m_reloginStatus; }
    void setReloginStatus(bool loggedInAgain);
    /// The link has taken an address.
    bool getProxySwitch() const { return m_proxySwitch; }
    void setProxySwitch(bool switched);

    // Statistics
    void incDisconnectCount();
    /// Adds both channels' figures to a quality report and restarts them.
    void fillLinkStatics(std::map<u32, u32>& items);
    void logLinkStatus();

    // Any thread
    u32 getLinkId() const { return m_linkId; }
    LinkBase& getChannel(Channel channel) const;
    /// The channel for media: UDP when it is ready.
    Channel preferredChannel() const;
    bool isPreferredLink(const LinkBase& link) const;
    bool hasReadyChannel() const;
    /// The channel is logged in or waits for its login's answer.
    bool isChannelUp(Channel channel) const;
    bool isUdpClosedRecently(u32 now) const;
    /// Returns the bytes sent; 0 when the channel is not ready.
    u32 sendPacket(u32 uri, const Marshallable& message, Channel channel);
    u32 sendPacket2Peer(u32 ip, u16 port, u32 uri, const Marshallable& message);
    void countUdpAck() { m_budget.countUdpAck(); }
    void setSendRate(u32 bytesPerSecond);
    u32 getSendBudget() const { return m_budget.get(); }
    /// Negative when the other link has more room to send.
    double compareLoad(const VideoLink& other) const;
    VideoRtoCalculator& getRto() { return m_rto; }

    // IProxyLinkInfo; the live channel is the preferred one
    bool isChannelReady(Channel channel) const override;
    bool isUdpOff() const override { return m_udpOff; }
    bool isRecvTimeout(Channel channel, u32 timeoutMs, u32 now) const override;
    bool isVipProxy() const override { return m_curAddr.m_isVipProxy; }
    bool isAddressExhausted() const override;
    u32 getRtt() const override { return getChannelRtt(preferredChannel()); }
    u32 getAverageRtt(u32 now) const override;
    u32 getFirstRtt() const override;
    u32 getChannelRtt(Channel channel) const override;
    u32 getIp(Channel channel) const override;
    u16 getPort(Channel channel) const override;
    u32 getWanIp() const override;
    LinkStatics& getLinkStatics(Channel channel) const override;
    const NetAddr& getCurAddr() const override { return m_curAddr; }

private:
    /// What log lines say of the link's rank: video links have no slaves.
    static constexpr const char* kMaster = "true";

    // ILinkHandler
    void onChannelClosed(LinkBase& link) override;
    void onChannelConnected(LinkBase& link) override;
    void onChannelPing(LinkBase& link) override;
    void onOpenTcpChannel(LinkBase& link, int result) override;
    void onThreeShakeHands(LinkBase& link) override;
    bool findFailPort(u16 port) override;
    void addFailPort(u16 port) override;
    void onLinkError(LinkBase& link) override;

    void openTcpChannel();
    void openUdpChannel();
    void closeUdpChannel();
    void onTcpLinkConnected();
    void onUdpLinkConnected();
    void onTcpLoginSuccess();
    void onUdpLoginSuccess();
    void onTcpClosed();
    void onUdpClosed();
    void checkRecvTimeouts(u32 now);
    void checkUdpReconnect(u32 now);
    void notifyLinkState(u32 state) const;

    void loginAllStreams(Channel channel);
    PLoginVideoProxyUniformly makeLogin(Channel channel, const std::set<StreamGroupId>& groupIds,
                                        bool fastAccess) const;
    void logLogin(Channel channel, const PLoginVideoProxyUniformly& login) const;
    void sendVideoProxyPing(LinkBase& link);
    void sendUdpTest();
    void sendUplinkSent(u32 tick);
    std::string proxyIpText() const;
    static std::string localIpText();

    VideoLinkManager& m_linkManager;
    WQVideoLinkManager& m_linkSet;
    const u32 m_linkId;
    const std::unique_ptr<LinkBase> m_tcpLink;
    const std::unique_ptr<LinkBase> m_udpLink;

    NetAddr m_curAddr;
    u32 m_breaksWithoutLogin = 0;
    bool m_loginOk = false;
    bool m_firstLogin = true;
    bool m_reloginStatus = false;
    bool m_proxySwitch = false;
    u32 m_lastUdpOpenTime = 0;
    std::atomic<u32> m_udpCloseTime = 0;
    std::atomic<bool> m_udpOff = false;
    VideoRtoCalculator m_rto;
    SendBudget m_budget;
};

}  // namespace VXMediaTrans
