#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/proxy_link_info.h"

namespace VXMediaTrans {

class CdnProxyLink;
class ILinkDataHandler;
class Marshallable;
class VideoLinkManager;

/// Owns one CdnProxyLink for each P2P stream. For a stream without a link an operation does
/// nothing and gives 0, false or an empty text. Transport thread only.
class CdnLinkManager {
public:
    CdnLinkManager(VideoLinkManager& owner, ILinkDataHandler& dataHandler);
    ~CdnLinkManager();

    /// A stream keeps the link that it has.
    void addCdnProxyLink(u64 streamId);
    /// Adds the addresses to the link's pool, and opens a link that has none in use.
    void updateProxyAddrs(u64 streamId, const std::vector<NetAddr>& addresses);
    /// Null for a stream that has none.
    CdnProxyLink* findCdnProxyLink(u64 streamId) const;
    void removeCdnProxyLink(u64 streamId);
    /// Removes every link.
    void stopCdnLinkManager();
    void closeAndReopenAll();
    /// Once a second.
    void onTimer(u32 tick, u32 now);
    void dumpCdnProxyAddrs() const;

    /// To the proxy, over TCP; a message that is not meant for a CDN proxy is refused. Both return
    /// the bytes sent.
    u32 sendPacket(u64 streamId, u32 uri, const Marshallable& message);
    u32 sendPacket2Peer(u64 streamId, u32 ip, u16 port, u32 uri, const Marshallable& message);
    void sendCdnProxyPing(u64 streamId, Channel channel);

    bool isLinkReady(u64 streamId, Channel channel) const;
    bool isLoggedIn(u64 streamId) const;
    u32 getUdpRttAverage(u64 streamId, u32 now) const;
    u32 getUdpLastRtt(u64 streamId) const;
    std::string getTcpRttsText(u64 streamId) const;

private:
    VideoLinkManager& m_owner;
    ILinkDataHandler& m_dataHandler;
    std::map<u64, std::unique_ptr<CdnProxyLink>> m_links;
};

}  // namespace VXMediaTrans
