#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cdn/proxy/cdn_link_manager.h"
#include "foundation/stats/flow_counter.h"
#include "net/link_manager_interface.h"
#include "video/link/video_proxy_fetcher.h"
#include "video/link/video_proxy_requester.h"
#include "video/link/wq_video_link_manager.h"

namespace VXMediaTrans {

enum class LinkStatus : u32;
struct PAudienceGetProxyListRsp;
struct PCDNGetProxyListRsp;
struct PCdnForceConnectVideoProxy;
struct PCdnP2PUserRegisterRes;
struct PCdnProxyPingRes;
struct PFetchStreamGroupIdRes;
struct PForceConnectVideoProxy3;
struct PLoginVideoProxyUniformlyRes;
struct PPresenterGetProxyListRsp;
struct PVideoProxyPingRes4;
struct ProxyAddrInfo;

/// Owns all that connects the module to the video proxies, which carry its audio too: the links,
/// the pool of addresses, and the requests for more. The rest of the module sends through it and
/// asks it about the links.
///
/// The operations under "Any thread" call nobody back and hold no lock but a link's own, so a
/// sender may use them under its lock. All others belong to the transport thread. Wherever a link
/// id is taken, kAnyLink stands for the first link with a ready channel.
class VideoLinkManager final : public ILinkManager {
public:
    static constexpr u32 kAnyLink = WQVideoLinkManager::kAnyLink;

    explicit VideoLinkManager(ILinkDataHandler& dataHandler);
    ~VideoLinkManager() override;

    // Any thread: sending
    /// The uri chooses the channel. Returns the bytes sent, 0 when no link could take them.
    u32 sendPacket(u32 uri, const Marshallable& message, u32 linkId = kAnyLink);
    template <class Message>
    u32 send(const Message& message, u32 linkId = kAnyLink) {
        return sendPacket(Message::kUri, message, linkId);
    }

    // Any thread: the state of the links
    /// Null until a proxy list has come.
    VideoLink* getFirstVideoLink() const { return m_links.getFirstVideoLink(); }
    u32 getConnectIp() const { return m_links.getConnectIp(); }
    u32 getBestLinkId() const { return m_links.getBestLinkId(); }
    u32 getAdapterLinkId(bool isCellular) const { return m_links.getAdapterLinkId(isCellular); }
    LinkStatus getChannelStatus(Channel channel, u32 linkId) const;
    bool isAnyChannelReady(Channel channel) const { return m_links.isAnyChannelReady(channel); }
    bool areAllLinksDisconnected() const { return m_links.areAllLinksDisconnected(); }
    bool areAllUdpOff() const { return m_links.areAllUdpOff(); }
    bool areAllUdpClosedRecently(u32 now) const { return m_links.areAllUdpClosedRecently(now); }

    // Any thread: send budgets, in bytes per second
    /// A rate of 0 is ignored.
    void setLinkSendRate(u32 linkId, u32 bytesPerSecond);
    u32 getLinkSendRate(u32 linkId) const;
    u32 getTotalSendRate() const { return m_links.getTotalSendRate(); }
    std::map<u32, u32> getLinkSendRates() const { return m_links.getLinkSendRates(); }

    // Any thread: round trips and timeouts in ms (see VideoRtoCalculator); 0 without such a link
    u32 getLinkRtt() const override;
    void updateLinkRto(u32 rttMs, u32 linkId);
    u32 getLinkRto(u32 linkId) const;
    u32 getLinkRto2(u32 linkId) const;
    u32 getLinkSrtt(u32 linkId) const;
    u32 calcLinkRto(u32 linkId) const;
    u32 calcLinkRto2(u32 linkId) const;
    u32 getAverageRto2() const { return m_links.getAverageRto2(); }
    u32 getAverageSrtt() const { return m_links.getAverageSrtt(); }

    // Any thread: UDP packet counts
    u32 getUdpSendTotal() const { return m_links.getUdpSendTotal(); }
    u32 getUdpSendWindowA() const { return m_links.getUdpSendWindowA(); }
    u32 getUdpSendWindowB() const { return m_links.getUdpSendWindowB(); }
    u32 getUdpRecvWindowA() const { return m_links.getUdpRecvWindowA(); }
    void resetUdpSendWindowA() { m_links.resetUdpSendWindowA(); }
    void resetUdpSendWindowB() { m_links.resetUdpSendWindowB(); }

    // Lifecycle
    void onTimer(u32 tick, u32 now) override;
    void onNetworkChanged() override;
    bool checkFetchProxyOnVipMode() override;
    void stopMediaLinkManager() override;
    void stopAndStatics() override;
    /// Stops the proxy links and forgets their streams, but keeps the host's requests.
    void stopProxyLinks();
    /// Drops the CDN proxy link of one stream.
    void stopCdnLinkManager(u64 streamId);
    /// Leaves the stream groups on every link.
    void leaveAll(const std::set<StreamGroupId>& groupIds) { m_links.leaveAll(groupIds); }

    // Addresses
    ProxyIPMgr* getProxyIPMgr() const override { return m_pProxyIPMgr.get(); }
    VideoProxyFetcher* getProxyFetcher() override { return &m_videoProxyFetcher; }
    VideoProxyRequester* getVideoProxyRequester() { return &m_videoProxyRequester; }
    /// `reason` is made of VideoProxyRequester::Reason bits.
    void requestAllVideoProxies(u32 reason) {
        m_videoProxyRequester.requestAllVideoProxies(reason);
    }
    /// Adds the addresses to the pool and opens the links.
    void addProxyAddrs(const std::vector<NetAddr>& addresses);
    /// Forgets every address, also the one in use.
    void resetProxyState();
    u32 getProxyCount() const override;
    u32 countAvailableProxies() const;
    const NetAddr& getConnectAddr() const { return m_links.getConnectAddr(); }
    bool isVipProxy() const { return m_links.isVipProxy(); }
    bool isAddressExhausted() const { return m_links.isAddressExhausted(); }
    bool isProxyAvailable() const override { return m_proxyAvailable; }
    void setProxyAvailable(bool available) override { m_proxyAvailable = available; }
    bool findFailPort(u16 port, LinkKind kind) const override;
    void addFailPort(u16 port, LinkKind kind) override;

    // Which streams to log in for, and where
    void onVXSAudienceVideoProxyAddr(const PAudienceGetProxyListRsp& answer);
    void onVXSPresenterVideoProxyAddr(const PPresenterGetProxyListRsp& answer);
    void onFetchAnchorStreamGroupId(const PFetchStreamGroupIdRes& answer);
    void onFetchAudienceStreamGroupId(const PFetchStreamGroupIdRes& answer);

    // What a video proxy says, with the channel that it came on
    void onLoginVideoProxyUniformlyRes(const PLoginVideoProxyUniformlyRes& answer,
                                       const LinkBase& channel);
    void onVideoProxyPingRes(const PVideoProxyPingRes4& answer, const LinkBase& channel);
    void onVideoProxyTest(u32 rttMs, const LinkBase& channel);
    void onStreamDataAck(const LinkBase& channel);
    void onForceConnectVideoProxy(const PForceConnectVideoProxy3& order, const LinkBase& channel);

    // What a CDN proxy says
    void onCdnProxyAddr(const PCDNGetProxyListRsp& answer);
    void onCdnP2PUserRegisterRes(const PCdnP2PUserRegisterRes& answer, LinkBase& channel);
    void onCdnForceConnectVideoProxy(const PCdnForceConnectVideoProxy& order);
    void onCdnProxyPing(const PCdnProxyPingRes& answer, const LinkBase& channel);
    CdnLinkManager& getCdnLinkManager() { return m_cdnLinks; }

private:
    void stopLinksAndForgetProxies();
    void noteProxyList(const std::vector<ProxyAddrInfo>& proxies, u32 retryType, bool hasStream);
    void notifyFirstVideoProxyAddr(bool hasStream, bool audioOnly);
    /// True when a link was up already and has logged in for the groups; else the addresses go to
    /// the pool.
    bool loginOrConnect(const std::set<StreamGroupId>& groupIds, bool fastAccess,
                        const std::vector<NetAddr>& addresses);
    bool acceptPresenterGroups(const std::string& streamName,
                               const std::set<StreamGroupId>& groupIds);
    void onLoginAccepted(const PLoginVideoProxyUniformlyRes& answer, const LinkBase& channel,
                         VideoLink& link);

    const std::unique_ptr<ProxyIPMgr> m_pProxyIPMgr;
    WQVideoLinkManager m_links;
    CdnLinkManager m_cdnLinks;
    VideoProxyFetcher m_videoProxyFetcher;
    VideoProxyRequester m_videoProxyRequester;
    FlowCounter m_flowCounter;
    std::set<u16> m_failPorts;
    std::set<u16> m_cdnFailPorts;
    bool m_firstProxyAddrNotified = false;
    bool m_proxyAvailable = false;
    bool m_firstLinkReady = false;
};

}  // namespace VXMediaTrans
