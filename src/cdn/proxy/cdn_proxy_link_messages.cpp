// What the link sends and receives: the register, the pings, and the traffic of the peer side.

#include <algorithm>

#include "cdn/proxy/cdn_proxy_link.h"
#include "core/config/media_trans_config.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "foundation/system/host_switches.h"
#include "net/link/link_base.h"
#include "p2p/exchange/peer_stream_manager.h"
#include "p2p/nodes/peer_node_manager.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "protocol/messages/cdn_proxy.h"
#include "protocol/messages/peer.h"
#include "protocol/messages/slice.h"
#include "protocol/wire/packet_reader.h"
#include "stats/report/report_callback_manager.h"
#include "video/link/link_context.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kCdnProxyLink;
constexpr u16 kProtocolVersion = 11;
constexpr u32 kLoginFailedMark = 100;

/// All that one viewer may say to another.
constexpr u32 kUrisOfPeers[] = {
    P2PCdnStreamDataPacket::kUri,
    PP2PNodePunch::kUri,
    PP2PNodePunchRes::kUri,
    PP2PPartnerLeaveNet::kUri,
    PP2PNodePing::kUri,
    PP2PNodePing::kAliveUri,
    PP2PNodePingRes::kUri,
    PP2PNodePingRes::kAliveUri,
    PP2PStreamKeepAlive::kUri,
    PP2PSubscribeStream3::kUri,
    PP2PRemoveSubscribeStream3::kUri,
    PP2PSubscribeStreamRes3::kUri,
    PP2PNotifySubscribers::kUri,
    PCDNP2PSyncDepth::kUri,
    PP2PResendSlice::kUri,
};

struct SubStreamCounts {
    u32 m_fixedToCdn = 0;
    u32 m_max = 0;
};

/// None when the proxy decides them.
SubStreamCounts subStreamCountsFor(u32 codeRateBps) {
    const MediaTransConfig& config = p2p::config();
    if (config.getSvrStreamSchedule()) {
        return {};
    }
    const std::pair<u32, SubStreamCounts> byLeastRate[] = {
        {10'000'000, {config.getFixedCdnStreamNum10M(), config.getMaxSubstreamNum8M()}},
        {8'000'000, {config.getFixedCdnStreamNum8M(), config.getMaxSubstreamNum8M()}},
        {6'000'000, {config.getFixedCdnStreamNum6M(), config.getMaxSubstreamNum6M()}},
        {4'000'000, {config.getFixedCdnStreamNum4M(), config.getMaxSubstreamNum4M()}},
        {3'000'000, {config.getFixedCdnStreamNum3M(), config.getMaxSubstreamNum()}},
    };
    for (const auto& [leastRateBps, counts] : byLeastRate) {
        if (codeRateBps >= leastRateBps) {
            return counts;
        }
    }
    return {config.getFixedCdnStreamNum(), config.getMaxSubstreamNum()};
}

}  // namespace

void CdnProxyLink::sendCdnProxyLogin() {
    logMessage(kLogInfo, "%s CdnProxyLink::sendCdnProxyLogin,streamId:%llu.", kTag, m_streamId);
    const P2PManager& streams = p2p::manager();
    const auto groupId = streams.getCdnGroupId(m_streamId);
    if (!groupId) {
        logMessage(kLogInfo, "%s,err,streamId = 0", kTag);
        return;
    }
    const VXUserInfo& user = userInfo();
    PCdnP2PUserRegister request;
    request.m_cdnGroupId = *groupId;
    request.m_uid = user.getUid();
    request.m_platform = getPlatformType();
    request.m_localIps = {getUdpLocalIp()};
    request.m_localPort = getUdpLocalPort();
    request.m_sdkVersion = std::to_string(user.getTransVersion());
    if (!p2p::config().getSupportHybridSubscribe()) {
        request.m_lineId = static_cast<u8>(streams.getLineId(m_streamId));
    }
    request.m_codeRate = streams.getCodeRate(m_streamId);
    const SubStreamCounts counts = subStreamCountsFor(request.m_codeRate);
    request.m_fixedCdnStreamCount = static_cast<u8>(counts.m_fixedToCdn);
    request.m_maxSubStreamCount = static_cast<u8>(counts.m_max);
    request.m_isFirstRegister = m_reconnectPending ? 0 : 1;
    request.m_protocolVersion = kProtocolVersion;
    request.m_appId = user.getAppId();

    m_tcpChannel->send(request.kUri, request, /*force=*/true);
    m_registerPending = true;
    logMessage(kLogInfo,
               "%s send p2p register req, appid %u connId %u uid %llu localIp [%s:%d] cdnGroupId "
               "[%s] %u %u %u",
               kTag, request.m_appId, m_tcpChannel->getConnId(), request.m_uid,
               ipToString(getUdpLocalIp()).c_str(), request.m_localPort,
               groupId->toString().c_str(), request.m_codeRate, request.m_fixedCdnStreamCount,
               request.m_maxSubStreamCount);
}

bool CdnProxyLink::expectsRegisterAnswer(const LinkBase& channel) const {
    return &channel == m_tcpChannel.get() && (channel.isConnected() || channel.isReady());
}

void CdnProxyLink::onLoginSuccess() {
    logMessage(kLogInfo, "%s %u cdn proxy login successful, connId %u", kTag,
               appIdInfo().getAppId(), m_tcpChannel->getConnId());
    m_registerPending = false;
    m_current.m_loginOk = true;
    m_tcpChannel->onReady();
    m_tcpChannel->removePort();
    m_closeCount = 0;
    m_loggedIn = true;

    const u32 now = host::tickCount();
    videoRecvStatics().setFirstLoginStamp(now);
    firstVideoStatics().setProxyLoginResult(true, now);
    reportLoginFailure(false);

    // Last, because these send over the channel that has only now become ready.
    PeerNodeManager* nodes = p2p::manager().getPeerNodeManager(m_streamId);
    PeerStreamManager* exchange = p2p::manager().getPeerStreamManager(m_streamId);
    if (nodes == nullptr || exchange == nullptr) {
        return;
    }
    if (m_reconnectPending) {
        nodes->sendPendingSubscribes();
        exchange->sendCompeteSubscribeReq2Srv();
    } else {
        nodes->onCdnProxyLoginSuccess();
    }
}

void CdnProxyLink::onLoginFailed() {
    logMessage(kLogInfo, "%s %u cdn proxy login failed, connId %u", kTag, appIdInfo().getAppId(),
               m_tcpChannel->getConnId());
    firstVideoStatics().setProxyLoginResult(false, 0);
    m_registerPending = false;
    m_loggedIn = false;
    m_current.m_loginOk = false;
    onChannelClosed(*m_tcpChannel);
    reportLoginFailure(true);
}

void CdnProxyLink::leaveCdnProxyTcpLink() {
    const bool wasLoggedIn = std::exchange(m_loggedIn, false);
    const bool wasPending = std::exchange(m_registerPending, false);
    if (!wasLoggedIn && !wasPending) {
        logMessage(kLogInfo, "%s leaveCdnProxyTcpLink", kTag);
        return;
    }
    if (const auto groupId = p2p::manager().getCdnGroupId(m_streamId)) {
        PCdnP2PUserUnregister request;
        request.m_cdnGroupId = *groupId;
        request.m_uid = userInfo().getUid();
        request.m_platform = getPlatformType();
        request.m_lineId = static_cast<u8>(p2p::manager().getLineId(m_streamId));
        m_tcpChannel->send(request.kUri, request, /*force=*/true);
        logMessage(kLogInfo, "%s leaveCdnProxyTcpLink, unregister CdnP!", kTag);
    }
    if (wasLoggedIn) {
        reportLoginFailure(true);
    }
}

void CdnProxyLink::reportLoginFailure(bool failed) const {
    p2p::reports().addReportDimension(m_streamId, DimensionKey::kVideoLoginFail,
                                      failed ? kLoginFailedMark : 0U);
}

void CdnProxyLink::sendCdnProxyPing(Channel channel) {
    PeerNodeManager* nodes = p2p::manager().getPeerNodeManager(m_streamId);
    const auto groupId = p2p::manager().getCdnGroupId(m_streamId);
    if (nodes == nullptr || !groupId) {
        return;
    }
    const VXUserInfo& user = userInfo();
    PCdnProxyPing ping;
    ping.m_appId = user.getAppId();
    ping.m_uid = user.getUid();
    ping.m_topSid = user.getTopSid();
    ping.m_stampc = host::tickCount();
    const u32 uplinkBw = nodes->getUplinkBw();
    ping.m_uplinkBw = uplinkBw + 1;
    ping.m_peers = static_cast<u16>(nodes->getPeerCount());
    ping.m_punched = nodes->isPunched();
    ping.m_lineId = static_cast<u8>(p2p::manager().getLineId(m_streamId));
    ping.m_cdnGroupId = *groupId;

    getChannel(channel).send(ping.kUri, ping, /*force=*/true);
    nodes->setPingStamp(uplinkBw);
    if (p2p::isDebugLogOn()) {
        logMessage(kLogInfo,
                   "%s send cdn proxy ping %s appid %u uid %llu stampc %u uplinkBw %u peers %u "
                   "bPunched %u cdnGroupId [%s]",
                   kTag, channelName(channel), ping.m_appId, ping.m_uid, ping.m_stampc,
                   ping.m_uplinkBw, ping.m_peers, ping.m_punched, groupId->toString().c_str());
    }
}

void CdnProxyLink::onRecvCdnProxyPing(const PCdnProxyPingRes& answer, const LinkBase& channel) {
    const u32 now = host::tickCount();
    const u32 rttMs = now - answer.m_clientTime;
    const std::string wanIp = ipToString(answer.m_wanIp);
    const std::string group = answer.m_cdnGroupId.toString();
    if (&channel == m_tcpChannel.get()) {
        m_tcpRtts.add(rttMs, now);
        logMessage(kLogInfo,
                   "%s recv cdn proxy ping TCP connid:%u, appid %u peer %u rtt %u wanip [%s-%u] "
                   "cdnGroupId [%s] tcpRtt %u",
                   kTag, m_tcpChannel->getConnId(), answer.m_appId, answer.m_subscriberValue,
                   answer.m_rtt, wanIp.c_str(), answer.m_wanPort, group.c_str(), rttMs);
    } else if (&channel == m_udpChannel.get()) {
        m_udpRtts.add(rttMs, now);
        logMessage(kLogInfo,
                   "%s recv cdn proxy ping UDP connid:%u, appid:%u peer %u rtt %u wanip [%s-%d] "
                   "udpLastRtt %u cdnGroupId [%s]",
                   kTag, m_tcpChannel->getConnId(), answer.m_appId, answer.m_subscriberValue,
                   answer.m_rtt, wanIp.c_str(), answer.m_wanPort, rttMs, group.c_str());
        if (PeerNodeManager* nodes = p2p::manager().getPeerNodeManager(m_streamId)) {
            nodes->updateWanNetInfo(answer.m_wanIp, answer.m_wanPort);
        }
    } else {
        logMessage(kLogInfo, "%s unknow onCdnProxyPingRes.", kTag);
    }
}

u32 CdnProxyLink::sendPacket(u32 uri, const Marshallable& message, Channel channel) {
    return isChannelReady(channel) ? getChannel(channel).send(uri, message) : 0;
}

u32 CdnProxyLink::sendPacket2Peer(u32 ip, u16 port, u32 uri, const Marshallable& message) {
    if (!m_udpChannel->isReady()) {
        logMessage(kLogInfo, "%s sendPacket2Peer. no send.", kTag);
        return 0;
    }
    return m_udpChannel->sendTo(ip, port, uri, message);
}

void CdnProxyLink::onData(const u8* data, u32 length, u32 recvTime, LinkBase& channel, u32 now) {
    PacketReader reader(data, length);
    reader.readHeader();
    if (channel.isFromServer() || std::ranges::count(kUrisOfPeers, reader.uri()) != 0) {
        m_dataHandler.onData(data, length, recvTime, channel, now);
        return;
    }
    u32 leftOut = 0;
    if (m_droppedUriLogs.pass(reader.uri(), now, leftOut)) {
        logMessage(kLogInfo, "%s drop uri %u %u from %s:%u, which is not the proxy%s", kTag,
                   uriNumber(reader.uri()), uriServerType(reader.uri()),
                   ipToString(channel.getPeerIp()).c_str(), channel.getPeerPort(),
                   LeftOutNote(leftOut).c_str());
    }
}

}  // namespace VXMediaTrans
