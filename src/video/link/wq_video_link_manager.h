#pragma once

#include <array>
#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/proxy_link_info.h"
#include "protocol/wire/net_addr.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

class ILinkDataHandler;
class LinkBase;
class Marshallable;
class NetAdapterManager;
class VideoLink;
class VideoLinkManager;
struct VideoProxyParams;

/// The set of video links: one on the default route or, when the host allows several, one on
/// Wi-Fi and one on the cellular network. All links use the same proxy; the next one is taken from
/// the pool only when every link has given this one up.
///
/// Everything that changes the set runs on the transport thread. The operations under "Any
/// thread" need no lock, because both links live as long as the manager and only an atomic mark
/// says whether one is in use.
class WQVideoLinkManager {
public:
    /// As a link id: the first link that has a ready channel.
    static constexpr u32 kAnyLink = 0;

    struct PickedAddress {
        NetAddr address;
        bool isFresh = false;  ///< Straight from the pool: no link has tried it yet.
    };

    WQVideoLinkManager(VideoLinkManager& owner, ILinkDataHandler& dataHandler);
    ~WQVideoLinkManager();

    // Lifecycle
    /// Opens the links, now that the pool has addresses.
    void startLinks();
    void stopWQVideoLinkManager();
    void onTimer(u32 tick, u32 now);
    void reopenAll();
    void closeAll();
    void countDisconnectAll();
    void logLinkStatus();

    // The shared address
    std::optional<PickedAddress> pickAddress();
    /// A link has used up its own retries on the shared address.
    void onTcpClosed(u32 linkId);
    void clearAddresses();
    bool hasConnectAddr() const { return m_connectAddr.m_ip != 0; }
    const NetAddr& getConnectAddr() const { return m_connectAddr; }
    bool isVipProxy() const { return m_connectAddr.m_isVipProxy; }
    bool isAddressExhausted() const;
    void onForceConnectProxy(const std::vector<NetAddr>& addresses, u32 status, u32 intervalSeconds,
                             const LinkBase& channel);

    // Sent by every link
    void sendTcpLoginAll(const std::set<StreamGroupId>& groupIds, bool fastAccess);
    void fetchAnchorStreamGroupId(const VideoProxyParams& params);
    void fetchAudienceStreamGroupId(const VideoProxyParams& params);
    void leaveAll(const std::set<StreamGroupId>& groupIds);

    // Any thread
    /// The ip of the shared address; 0 while there is none.
    u32 getConnectIp() const { return m_connectIp; }
    /// Sends on the channel that the uri calls for. Returns the bytes sent, 0 for none.
    u32 send(u32 uri, const Marshallable& message, u32 linkId);
    /// Null when no link in use has that id.
    VideoLink* findLink(u32 linkId) const;
    /// The link that a channel belongs to; null for the channels of other kinds of link.
    VideoLink* findLink(const LinkBase& channel) const;
    VideoLink* getFirstVideoLink() const;
    /// The link with the largest unused share of its send budget; 0 without links.
    u32 getBestLinkId() const;
    /// 0 unless multi-link is on and that network has a link.
    u32 getAdapterLinkId(bool isCellular) const;

    bool isAnyChannelReady(Channel channel) const;
    /// Some link's TCP channel is logged in or about to be.
    bool isAnyTcpUp() const;
    bool areAllLinksDisconnected() const;
    bool areAllUdpOff() const;
    bool areAllUdpClosedRecently(u32 now) const;

    /// Bytes per second, over the links whose TCP channel is ready.
    u32 getTotalSendRate() const;
    std::map<u32, u32> getLinkSendRates() const;
    u32 getAverageRto2() const;
    u32 getAverageSrtt() const;

    /// UDP packets sent, including the notice that is about to report the figure.
    u32 getUdpSendTotal() const;
    u32 getUdpSendWindowA() const;
    u32 getUdpSendWindowB() const;
    u32 getUdpRecvWindowA() const;
    void resetUdpSendWindowA();
    void resetUdpSendWindowB();

private:
    static constexpr size_t kLinkCount = 2;

    enum Adapter { kDefaultAdapter, kWifi, kCellular, kAdapterCount };

    /// The links in use at one moment, by ascending id.
    struct LinkList {
        std::array<VideoLink*, kLinkCount> links{};
        size_t size = 0;

        auto begin() const { return links.begin(); }
        auto end() const { return links.begin() + size; }
    };

    LinkList linksInUse() const;
    template <class Figure>
    u32 sumOverLinks(Figure figure) const;
    template <class Figure>
    u32 averageOverLinks(Figure figure) const;
    void dropConnectAddr();
    void reopenPendingLinks();
    void leaveAudienceStreams();

    void checkAdapter();
    void checkWifi();
    void checkCellular();
    void addVideoLink(Adapter adapter, u64 networkHandle);
    VideoLink* linkOf(Adapter adapter) const;
    void giveBack(Adapter adapter);
    void removeAllLinks();

    VideoLinkManager& m_videoLinkManager;
    const std::unique_ptr<NetAdapterManager> m_netAdapterManager;
    std::array<std::unique_ptr<VideoLink>, kLinkCount> m_links;      ///< Link ids count from 1.
    std::array<std::atomic<u32>, kAdapterCount> m_adapterLinkIds{};  ///< 0 where there is no link.
    std::deque<VideoLink*> m_videoLinkBackupList;
    NetAddr m_connectAddr;
    std::atomic<u32> m_connectIp = 0;  ///< Mirrors it for other threads.
    std::set<u32> m_failedLinkIds;     ///< Gave up on m_connectAddr.
    std::set<u32> m_linkIdsToReopen;   ///< At the next tick.
    u64 m_cellularHandle = 0;
    bool m_adapterCheckOn = false;
};

}  // namespace VXMediaTrans
