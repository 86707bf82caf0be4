// What the manager does with a video proxy's answers and orders.

#include <vxmediatrans/events/proxy.h>
#include <vxmediatrans/events/video_link.h>

#include "audio/audio_manager.h"
#include "audio/downlink/receive/receive_context.h"
#include "core/state/proxy_addr_lists.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/stats/rtt_estimator.h"
#include "foundation/system/address_utils.h"
#include "net/link/link_base.h"
#include "protocol/messages/video_link.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/downlink/sync/server_time_sync.h"
#include "video/link/link_context.h"
#include "video/link/login_report.h"
#include "video/link/video_link.h"
#include "video/link/video_link_manager.h"
#include "video/uplink/publish_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kVideoLinkManager;
// With this value from the proxy, setAreaTypes leaves the client area as it was. The proxy area
// has no such test and is stored as it comes.
constexpr u16 kUnknownArea = 0xffff;
// The bound, ten minutes, catches stamps that cannot belong to a real round trip. The difference
// is unsigned, so a stamp of 1005 seen at tick 1000 gives 4294967291 and is turned away.
constexpr u32 kMaxPlausibleRttMs = 600000;

// The answer has no role field that is read here, so the role comes from the fast-access flag.
// This matches loginOrConnect, whose callers pass true for audience lists and false for presenter
// lists.
u32 roleOf(const PLoginVideoProxyUniformlyRes& answer) {
    return answer.m_fastAccess != 0 ? StreamRole::kAudience : StreamRole::kPresenter;
}

// m_media is left for the caller, which must fill it before delivering the event. m_proxyInfo is
// filled only for an accepted login.
AudioLinkStateEvent makeLoginEvent(u32 state, const LinkBase& channel, u64 streamId) {
    AudioLinkStateEvent event;
    event.m_state = state;
    event.m_appId = appIdInfo().getAppId();
    event.m_ip = channel.getIp();
    event.m_port = channel.getPort();
    event.m_channelId = appIdInfo().getChannelId();
    event.m_streamId = streamId;
    return event;
}

// Sends two events for each group in the answer, so a rejection naming two groups makes four. An
// answer without groups is only logged.
void announceRejection(const PLoginVideoProxyUniformlyRes& answer, const LinkBase& channel) {
    logMessage(kLogError,
               "%s debug-info %u recv %s PLoginVideoProxyUniformlyRes video proxy login uniformly "
               "res(reject:%hhu).(connid:%u %s:%hu)(wan%s:%hu)",
               kTag, appIdInfo().getAppId(), channelName(channelOf(channel)), answer.m_reject,
               channel.getConnId(), ipToBracketString(channel.getIp()).c_str(), channel.getPort(),
               ipToBracketString(answer.m_wanIp).c_str(), answer.m_wanPort);
    for (const StreamGroupId& groupId : answer.m_streamGroupIds) {
        const u64 streamId = streamBooks().getStreamIdBySgid(groupId, roleOf(answer));
        // Hosts watch their audio and their video separately, and both have lost their proxy.
        for (const u32 media : {AudioLinkStateEvent::kVideo, AudioLinkStateEvent::kAudio}) {
            AudioLinkStateEvent event = makeLoginEvent(ProxyState::kLoginFailed, channel, streamId);
            event.m_media = media;
            host::deliver(event);
        }
    }
}

void setAreaTypes(u16 clientArea, u16 proxyArea) {
    AppIdInfo& app = appIdInfo();
    if (clientArea != kUnknownArea) {
        app.setClientArea(clientArea);
    }
    app.setProxyArea(proxyArea);
    logMessage(kLogInfo, "%s %u set area type, client %u, proxy %u", kTag, app.getAppId(),
               clientArea, proxyArea);
}

std::string packProxyInfo(const StreamGroupId& groupId, const LinkBase& channel, u16 proxyArea) {
    PReportVPInfo info;
    info.m_streamGroupId = groupId;
    info.m_proxyIp = channel.getIp();
    info.m_proxyPort = channel.getPort();
    // The port travels twice, as a field of its own and in the value map beside the area, where it
    // is found by key.
    info.m_values = {{PReportVPInfo::kProxyPort, info.m_proxyPort},
                     {PReportVPInfo::kProxyArea, proxyArea}};
    return packToString(info);
}

/// Tells the stream's sender or receiver, and the host, that the proxy has let a group in.
void announceLogin(const StreamGroupId& groupId, const PLoginVideoProxyUniformlyRes& answer,
                   const LinkBase& channel) {
    const u32 role = roleOf(answer);
    const u64 streamId = streamBooks().getStreamIdBySgid(groupId, role);
    logMessage(kLogInfo,
               "%s debug-info %u recv %s PLoginVideoProxyUniformlyRes StreamGroupID:%s, "
               "streamId:%llu, streamName:%s",
               kTag, appIdInfo().getAppId(), channelName(channelOf(channel)),
               groupId.toString().c_str(), streamId,
               streamBooks().getStreamNameBySgid(groupId, role).c_str());
    // A group that is not video is handled as audio from here on, both for the component that is
    // told and for the media kind in the events.
    if (groupId.isVideo()) {
        VideoManager::instance()->onLoginProxySuccess(streamId, channel.getValue());
    } else {
        AudioManager::instance()->setFecControl(streamId);
    }

    AudioLinkStateEvent linkState = makeLoginEvent(ProxyState::kLoggedIn, channel, streamId);
    linkState.m_media =
        groupId.isVideo() ? AudioLinkStateEvent::kVideo : AudioLinkStateEvent::kAudio;
    linkState.m_proxyInfo = packProxyInfo(groupId, channel, answer.m_proxyArea);
    host::deliver(linkState);
    stampLoginAnnounced(streamId, groupId, role);

    // An audience login ends with the link state event above. Only a presenter's stream gets this
    // second event, which also carries the text form of its group.
    if (role == StreamRole::kPresenter) {
        StreamLoginEvent login;
        login.m_media = groupId.isVideo() ? StreamLoginEvent::kVideo : StreamLoginEvent::kAudio;
        login.m_groupId = appIdInfo().getGroupId();
        login.m_streamId = streamId;
        login.m_extParam = streamBooks().getSgidTextBySgid(groupId, role);
        host::deliver(login);
    }
}

// Either kind of upload is enough. The ping handler asks this before it logs in again, so a client
// that sends only audio counts as publishing too.
bool isPublishing() {
    return videoApp().getPublishManager().hasPublishing() ||
           AudioManager::instance()->hasUploadingStream();
}

}  // namespace

// Entry point for a login answer on either channel. The channel must belong to a known link;
// otherwise the answer is dropped before any user state changes, so a late answer for a link that
// is gone has no effect.
void VideoLinkManager::onLoginVideoProxyUniformlyRes(const PLoginVideoProxyUniformlyRes& answer,
                                                     const LinkBase& channel) {
    VideoLink* link = m_links.findLink(channel);
    if (link == nullptr) {
        return;
    }
    VXUserInfo& user = userInfo();
    // The address the proxy saw is kept before the verdict is looked at, because a rejection
    // carries it as well.
    user.setWanIp(answer.m_wanIp);
    user.setWanPort(answer.m_wanPort);
    user.setWanIsp(channel.getWanIsp());

    if (answer.m_reject != 0) {
        // The host gets its events first and the link reacts to the failure afterwards, so the
        // events are built from the channel as it was when the answer arrived.
        announceRejection(answer, channel);
        link->onLoginFailed(channel);
    } else {
        onLoginAccepted(answer, channel, *link);
    }
}

// Runs for TCP and UDP answers alike up to the channel test. Everything after that test, such as
// announcing the groups and marking the proxy available, belongs to TCP alone.
void VideoLinkManager::onLoginAccepted(const PLoginVideoProxyUniformlyRes& answer,
                                       const LinkBase& channel, VideoLink& link) {
    // m_firstLinkReady is printed as it stood before this answer; it is set only at the end of the
    // TCP part.
    logMessage(kLogInfo,
               "%s debug-info %u recv %s PLoginVideoProxyUniformlyRes firstLinkReady:%d video "
               "proxy login uniformly res(accept).(connid:%u %s:%hu)(wan%s:%hu), linkId:%u",
               kTag, appIdInfo().getAppId(), channelName(channelOf(channel)), m_firstLinkReady,
               channel.getConnId(), ipToBracketString(channel.getIp()).c_str(), channel.getPort(),
               ipToBracketString(answer.m_wanIp).c_str(), answer.m_wanPort, link.getLinkId());
    setAreaTypes(answer.m_clientArea, answer.m_proxyArea);
    // Zero stands for an address the proxy did not give, and the link then keeps the one it has.
    // The port below is treated the same way, independently of the address.
    if (answer.m_wanIp != 0) {
        userInfo().setVideoWanIpChanged(userInfo().getEffectiveWanIp() != answer.m_wanIp);
        link.setWanIp(answer.m_wanIp);
    }
    if (answer.m_wanPort != 0) {
        link.setWanPort(answer.m_wanPort);
    }
    link.onLoginSuccess(channel);
    stampLoginAnswered(answer.m_streamGroupIds, channelOf(channel));
    // A UDP answer stops here. The UDP login repeats the groups of the TCP login, so going on
    // would announce each group to the host a second time.
    if (!channel.isTcp()) {
        return;
    }

    // The accepted TCP login is repeated over UDP with the same groups and the same role, provided
    // that UDP is already up.
    if (link.isChannelUp(Channel::kUdp)) {
        link.sendLogin(Channel::kUdp, answer.m_streamGroupIds, answer.m_fastAccess != 0);
    }
    // Set ahead of the loop, so the proxy already counts as available while the groups are
    // announced. m_firstLinkReady follows only when all of them are done.
    m_proxyAvailable = true;
    for (const StreamGroupId& groupId : answer.m_streamGroupIds) {
        announceLogin(groupId, answer, channel);
    }
    m_firstLinkReady = true;
    logMessage(kLogInfo,
               "%s tcp onLoginVideoProxyUniformly PLoginVideoProxyUniformlyRes ip(%s, %u)",
               LogTag::kP2p, ipToString(answer.m_wanIp).c_str(), answer.m_wanPort);
}

// Each answer from a known link feeds the clock sync and the link's own round-trip record. The
// estimators at the end take only UDP samples within the plausible range.
void VideoLinkManager::onVideoProxyPingRes(const PVideoProxyPingRes4& answer,
                                           const LinkBase& channel) {
    VideoLink* link = m_links.findLink(channel);
    if (link == nullptr) {
        return;
    }
    const u32 appId = appIdInfo().getAppId();
    const char* channelText = channelName(channelOf(channel));
    const u32 now = host::tickCount();
    // Unsigned arithmetic keeps this right when the tick counter wraps: a ping stamped 4294967290
    // and answered at tick 10 gives 16 ms.
    const u32 rttMs = now - answer.m_stampc;
    logMessage(kLogInfo,
               "[vxsdk] %s %u PVideoProxyPingRes4 %s, connId %u proxyAddr %s %u stampc %u stamps "
               "%u rtt %u, ip:%s, wan:%s, linkId:%u, peerType:%u stamp_ms %u",
               kTag, appId, channelText, channel.getConnId(), ipToString(channel.getIp()).c_str(),
               channel.getPort(), answer.m_stampc, answer.m_stamps, rttMs,
               ipToString(channel.getLocalIp()).c_str(), ipToString(answer.m_wanIp).c_str(),
               link->getLinkId(), answer.m_peerType, answer.m_stampMs);
    videoApp().getServerTimeSync().onProxyTimeSync(answer.m_stamps, answer.m_stampc,
                                                   answer.m_stampMs, now);
    link->onPingRtt(channel, rttMs, now);

    // The proxy answers pings but does not count this client as logged in. Only a publishing
    // client repairs that here, on the channel that brought the answer; the rest of the handler
    // still runs.
    if (answer.m_peerType == PVideoProxyPingRes4::kPeerNotLogin && isPublishing()) {
        logMessage(kLogInfo, "%s onVideoProxyPing3 recv K_PEER_NOT_LOGIN, link type:%s, linkId:%u",
                   kTag, channelText, link->getLinkId());
        link->reLoginVideoLink(channel);
    }

    // The estimators below describe the UDP path, so a TCP round trip must not be mixed into them.
    if (channel.isTcp()) {
        logMessage(kLogInfo, "[vxsdk] appid=%d is tcp,return", appId);
        return;
    }
    if (rttMs > kMaxPlausibleRttMs) {
        logMessage(kLogInfo, "[vxsdk] appid=%d curRtt is invalid! return", appId);
        return;
    }
    // One sample serves four users: audio receiving, the link's check message, the subscriber's
    // downlink and the publisher's uplink. The publisher also gets the link id, to tell which link
    // was measured.
    audioRecv::rttEstimator().onRtt(rttMs, 0, now);
    link->sendLinkCheck(rttMs);
    videoApp().getSubscribeManager().updateDownlinkRtt(rttMs, now);
    videoApp().getPublishManager().onUplinkRtt(rttMs, now, link->getLinkId());
}

void VideoLinkManager::onVideoProxyTest(u32 rttMs, const LinkBase& channel) {
    if (VideoLink* link = m_links.findLink(channel)) {
        link->onUdpTestRes(channel, rttMs);
    }
}

// Counts acknowledgements on UDP only; one that arrives over TCP, or on a channel without a link,
// changes nothing.
void VideoLinkManager::onStreamDataAck(const LinkBase& channel) {
    VideoLink* link = m_links.findLink(channel);
    if (link != nullptr && !channel.isTcp()) {
        link->countUdpAck();
    }
}

void VideoLinkManager::onForceConnectVideoProxy(const PForceConnectVideoProxy3& order,
                                                const LinkBase& channel) {
    const std::vector<NetAddr> addresses = convertProxyAddrs(order.m_proxies);
    logMessage(kLogInfo,
               "%s %u recv PForceConnectVideoProxy3, proxySize %u, status %u, interval %u", kTag,
               appIdInfo().getAppId(), static_cast<u32>(order.m_proxies.size()), order.m_status,
               order.m_interval);
    // Counted on receipt, before the links decide what to do, so the figure is the number of
    // orders and not of reconnections. No link is looked up here; the channel is passed on with
    // the order.
    videoRecvStatics().addForceConnect();
    m_links.onForceConnectProxy(addresses, order.m_status, order.m_interval, channel);
}

}  // namespace VXMediaTrans
