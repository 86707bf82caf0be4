// What the manager does with the messages of the CDN proxies, which serve the P2P streams.

#include <vxmediatrans/events/proxy.h>
#include <vxmediatrans/events/video_link.h>

#include "cdn/proxy/cdn_proxy_link.h"
#include "core/config/media_trans_config.h"
#include "core/state/proxy_addr_lists.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "net/link/link_base.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "protocol/messages/cdn_proxy.h"
#include "protocol/messages/proxy_list.h"
#include "video/link/link_context.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kP2pCdn;
/// What the proxy is credited with among the peers.
constexpr u32 kProxyUplinkBw = 0x100000;

// A result of 0 means that no stream belongs to the group, and onCdnProxyAddr skips such entries.
u64 streamIdOf(const CdnGroupId& groupId) {
    return p2p::manager().getStreamIdByCdnGroupId(groupId);
}

// The address and register handlers pass through this gate, and handlerName serves the log line
// alone. The ping and force-connect handlers do without it and act only when a link for the stream
// is found.
bool checkCdnP2PMode(const char* handlerName) {
    if (p2p::manager().isCdnP2PMode()) {
        return true;
    }
    logMessage(kLogInfo, "%s %s, Do NOT support CDN P2P mode %u", kTag, handlerName,
               MediaTransConfig::instance()->getMediaTransMode());
    return false;
}

void notifyCdnProxyState(u32 state, const LinkBase& channel) {
    CdnProxyStateEvent event;
    event.m_state = state;
    event.m_appId = appIdInfo().getAppId();
    event.m_ip = channel.getIp();
    event.m_port = channel.getPort();
    host::deliver(event);
}

// Brings a stream's exchange in line with the accepted registration. The stream counts are settled
// before the subscriptions are reset, so the new subscriptions start from the new plan.
void applySubStreamPlan(const PCdnP2PUserRegisterRes& answer, PeerStreamManager& exchange) {
    MediaTransConfig& config = *MediaTransConfig::instance();
    exchange.updateMaxStreamDepth();
    // With server scheduling on, both counts come from the answer. Otherwise the answer's counts
    // are ignored and the exchange works out its CDN share itself.
    if (config.getSvrStreamSchedule()) {
        exchange.updateSubStreamNum(answer.m_subStreamCount);
        exchange.updateFixedCdnStreamNum(answer.m_fixedCdnStreams);
    } else {
        exchange.updateCdnStreamNum();
    }
    // The flag is handed to the configuration before it is asked about competing subscriptions
    // below, so the question comes after the server's word has been recorded.
    config.updateServerSupportCycleCheckAndCompeteSubscribe(
        (answer.m_flags & answer.kCycleCheckAndCompeteSubscribe) != 0);
    if (config.getSupportCompeteSubscribe()) {
        exchange.resetAllSubscribes();
    }
}

}  // namespace

// Turns an allocation answer into CDN links, one for each stream that is recognised. Outside CDN
// P2P mode nothing is stored.
void VideoLinkManager::onCdnProxyAddr(const PCDNGetProxyListRsp& answer) {
    // The first entry is needed only for the log, but front() on an empty list is undefined, hence
    // the test.
    if (!answer.m_allocatedStreams.empty()) {
        const CdnGroupId& first = answer.m_allocatedStreams.front().m_cdnGroupId;
        logMessage(kLogInfo, "VideoLinkManager::onCDNGetProxyListRsp.[%u-%s-%u].",
                   first.m_secondNumber, first.m_name.c_str(), first.m_firstNumber);
    }
    if (!checkCdnP2PMode("onCDNProxyAddr")) {
        return;
    }
    // The groups are stored before the result is checked, so an answer that allocated nothing
    // still updates them. They are also in place before the loop looks up stream ids.
    appIdInfo().setCdnP2pGroupID(answer.m_allocatedStreams);
    logMessage(kLogInfo, "VideoLinkManager::onCdnProxyAddr..CDNP:%u.",
               static_cast<u32>(answer.m_allocatedStreams.size()));
    if (answer.m_result != ProxyListOutcome::kAllocated) {
        logMessage(kLogInfo, "onCdnProxyAddr..result :%d.", answer.m_result);
        return;
    }
    for (const ProxyListRecord& entry : answer.m_allocatedStreams) {
        const u64 streamId = streamIdOf(entry.m_cdnGroupId);
        logMessage(kLogInfo,
                   "onCdnProxyAddr..get ip list! src:%u. streamId:%llu,streamName:%s,codecType:%u",
                   static_cast<u32>(entry.m_proxies.size()), streamId,
                   entry.m_cdnGroupId.m_name.c_str(), entry.m_cdnGroupId.m_firstNumber);
        // An unrecognised group costs only its own entry, and the loop goes on with the next.
        if (streamId != 0) {
            const std::vector<NetAddr> addresses = convertVideoProxyAddrs(entry.m_proxies);
            // The link is added first so that the addresses have a link to go to.
            m_cdnLinks.addCdnProxyLink(streamId);
            logMessage(kLogInfo, "onCdnProxyAddr..get ip list! %u.",
                       static_cast<u32>(addresses.size()));
            m_cdnLinks.updateProxyAddrs(streamId, addresses);
        }
    }
}

// Finishes a registration with a CDN proxy. The checks run in order: the mode, then a link that
// awaits this answer on this channel, then the result. Only an answer that passes all three
// reaches the peer managers.
void VideoLinkManager::onCdnP2PUserRegisterRes(const PCdnP2PUserRegisterRes& answer,
                                               LinkBase& channel) {
    if (!checkCdnP2PMode("onCdnP2PUserRegisterRes")) {
        return;
    }
    const u64 streamId = streamIdOf(answer.m_cdnGroupId);
    CdnProxyLink* link = m_cdnLinks.findCdnProxyLink(streamId);
    // An answer nobody waits for, perhaps from a channel since replaced, must not change the
    // link's state. The host is not told of it either.
    if (link == nullptr || !link->expectsRegisterAnswer(channel)) {
        logMessage(kLogWarning, "%s CdnP2PUserRegisterRes channel not read!.streamId:%llu", kTag,
                   streamId);
        return;
    }
    if (answer.m_result != 0) {
        logMessage(kLogInfo, "%s CdnP2PUserRegisterRes ret !=0.", kTag);
        notifyCdnProxyState(ProxyState::kLoginFailed, channel);
        link->onLoginFailed();
        return;
    }
    logMessage(kLogInfo, "%s CdnP2PUserRegisterRes ret ok!", kTag);
    notifyCdnProxyState(ProxyState::kLoggedIn, channel);
    userInfo().setWanIp(answer.m_wanIp);
    link->onLoginSuccess();
    // The node and stream managers are looked up separately and either may be null, so each is
    // tested by itself and one can be updated without the other.
    if (PeerNodeManager* nodes = p2p::manager().getPeerNodeManager(streamId)) {
        nodes->updateWanNetInfo(answer.m_wanIp, answer.m_wanPort);
        nodes->updateLocalNetInfo(link->getUdpLocalIp(), link->getUdpLocalPort());
        // The proxy joins the peer list as a peer of its own, under the address of the channel
        // that answered, with a fixed uplink of 1048576.
        nodes->addProxyPeer(channel.getIp(), channel.getPort(), kProxyUplinkBw);
    }
    if (PeerStreamManager* exchange = p2p::manager().getPeerStreamManager(streamId)) {
        applySubStreamPlan(answer, *exchange);
    }
    logMessage(kLogInfo,
               "%s CdnP2PUserRegisterRes ret ok! tcp local:[%s:%d] proxy:[%s:%u] wan:[%s:%u].",
               kTag, ipToString(link->getUdpLocalIp()).c_str(), link->getUdpLocalPort(),
               ipToString(channel.getIp()).c_str(), channel.getPort(),
               ipToString(answer.m_wanIp).c_str(), answer.m_wanPort);
}

void VideoLinkManager::onCdnProxyPing(const PCdnProxyPingRes& answer, const LinkBase& channel) {
    if (CdnProxyLink* link = m_cdnLinks.findCdnProxyLink(streamIdOf(answer.m_cdnGroupId))) {
        link->onRecvCdnProxyPing(answer, channel);
    }
}

// The order's status goes no further than the log; the link gets the addresses and the interval.
// The order is counted even if no link exists for its stream.
void VideoLinkManager::onCdnForceConnectVideoProxy(const PCdnForceConnectVideoProxy& order) {
    logMessage(kLogInfo, "%s recv PCdnForceConnectVideoProxy, proxySize %u, status %u, interval %u",
               kTag, static_cast<u32>(order.m_proxies.size()), order.m_status, order.m_interval);
    videoRecvStatics().addForceConnect();
    if (CdnProxyLink* link = m_cdnLinks.findCdnProxyLink(streamIdOf(order.m_cdnGroupId))) {
        link->forceConnect(convertVideoProxyAddrs(order.m_proxies), order.m_interval);
    }
}

}  // namespace VXMediaTrans
