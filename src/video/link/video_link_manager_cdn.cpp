// What the manager does with the messages of the CDN proxies, which serve the P2P streams.

#include <vxmediatrans/events/proxy.h>
#include <vxmediatrans/events/video_link.h>

#include "core/config/media_trans_config.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "net/link/link_base.h"
#include "protocol/messages/cdn_proxy.h"
#include "protocol/messages/proxy_list.h"
#include "video/link/link_context.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kP2pCdn;

bool checkCdnP2PMode(const char* handlerName) {
    // TODO(p2p): return true when P2PManager::isCdnP2PMode().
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

}  // namespace

void VideoLinkManager::onCdnProxyAddr(const PCDNGetProxyListRsp& answer) {
    // TODO(p2p): log "VideoLinkManager::onCDNGetProxyListRsp.[%u-%s-%u]." with the first entry's
    // CdnGroupId, if there is an entry.
    if (!checkCdnP2PMode("onCDNProxyAddr")) {
        return;
    }
    // TODO(p2p): AppIdInfo::setCdnP2pGroupID with the entries' group ids.
    logMessage(kLogInfo, "VideoLinkManager::onCdnProxyAddr..CDNP:%u.",
               static_cast<u32>(answer.m_allocatedStreams.size()));
    if (answer.m_result != ProxyListOutcome::kAllocated) {
        logMessage(kLogInfo, "onCdnProxyAddr..result :%d.", answer.m_result);
        return;
    }
    // TODO(p2p): for each entry: streamId = P2PManager::getStreamIdByCdnGroupId, log
    // "onCdnProxyAddr..get ip list! src:%u. streamId:%llu,streamName:%s,codecType:%u"; unless 0:
    // CdnLinkManager::addCdnProxyLink, log "onCdnProxyAddr..get ip list! %u.",
    // updateProxyAddrs(streamId, convertVideoProxyAddrs(m_proxies)).
}

void VideoLinkManager::onCdnP2PUserRegisterRes(const PCdnP2PUserRegisterRes& answer,
                                               LinkBase& channel) {
    if (!checkCdnP2PMode("onCdnP2PUserRegisterRes")) {
        return;
    }
    // TODO(p2p): streamId by answer.m_cdnGroupId; unless CdnLinkManager::isLinkReady(streamId,
    // TCP), warn "%s CdnP2PUserRegisterRes channel not read!.streamId:%llu" and return.
    if (answer.m_result != 0) {
        logMessage(kLogInfo, "%s CdnP2PUserRegisterRes ret !=0.", kTag);
        notifyCdnProxyState(ProxyState::kLoginFailed, channel);
        // TODO(p2p): CdnLinkManager::onLoginFailed(streamId, channel).
        return;
    }
    logMessage(kLogInfo, "%s CdnP2PUserRegisterRes ret ok!", kTag);
    notifyCdnProxyState(ProxyState::kLoggedIn, channel);
    userInfo().setWanIp(answer.m_wanIp);
    // TODO(p2p): CdnLinkManager::onLoginSuccess(streamId, channel); PeerNodeManager
    // updateWanNetInfo, updateLocalNetInfo, addProxyPeer(ip, port, 0x100000); PeerStreamManager
    // updateMaxStreamDepth, sub-stream count and fixed streams (by getSvrStreamSchedule),
    // compete-subscribe flag and resetAllSubscribes; log "%s CdnP2PUserRegisterRes ret ok! tcp
    // local:[%s:%d] proxy:[%s:%u] wan:[%s:%u].".
}

void VideoLinkManager::onCdnForceConnectVideoProxy(const PCdnForceConnectVideoProxy& order) {
    logMessage(kLogInfo, "%s recv PCdnForceConnectVideoProxy, proxySize %u, status %u, interval %u",
               kTag, static_cast<u32>(order.m_proxies.size()), order.m_status, order.m_interval);
    videoRecvStatics().addForceConnect();
    // TODO(p2p): CdnLinkManager::forceConnect(streamId of order.m_cdnGroupId,
    // convertVideoProxyAddrs(order.m_proxies), order.m_status, order.m_interval).
}

}  // namespace VXMediaTrans
