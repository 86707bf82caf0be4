// What a video link sends.

#include <algorithm>

#include <vxmediatrans/requests/stream.h>

#include "core/config/media_trans_config.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "foundation/system/host_switches.h"
#include "net/link/link_base.h"
#include "protocol/messages/link_statics.h"
#include "protocol/messages/video_link.h"
#include "protocol/wire/packet_writer.h"
#include "video/link/link_context.h"
#include "video/link/login_report.h"
#include "video/link/video_link.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kVideoLink;
/// Sends on a channel that is not logged in yet.
constexpr bool kForce = true;
// sendUplinkSent acts on ticks 0, 20, 40 and so on, and lets the ticks in between pass.
constexpr u32 kUplinkSentTicks = 20;
/// What the proxies expect in place of an address that the host has not given.
constexpr u32 kUnknownIp = 0xffffffff;

/// How much of the past a viewer asks for.
constexpr u32 kFastAccessMs = 4000;
// Takes the place of kFastAccessMs in makeLogin when the user is set to low latency.
constexpr u32 kLowLatencyFastAccessMs = 200;

// These numbers go out in the login as m_serviceType, so changing one changes what the proxy is
// told.
enum ServiceType : u32 {
    kDefaultService = 0,
    kModeOneService = 2,
    kLowLatencyService = 4,
    kAudioOnlyService = 5,
};

/// The use cases of a stream request.
enum UseCase : u32 { kAudioAndVideo = 0, kAudioAlone = 1 };

/// What every login says that the client can do.
const std::vector<u32> kLoginFeatures = {0, 1, 2};

/// The codec types that a presenter can ask for.
enum CodecType : u16 {
    // A host value of zero picks the default codec of its kind, and a non-zero one picks the
    // other; see fetchAnchorStreamGroupId.
    kDefaultAudioCodec = 1,
    kOtherAudioCodec = 55,
    kDefaultVideoCodec = 400,
    kOtherVideoCodec = 500,
};

// The empty check is needed because all_of holds for an empty range, which would make a login
// without groups count as audio only.
bool isAudioOnly(const std::set<StreamGroupId>& groupIds) {
    return !groupIds.empty() && std::ranges::all_of(groupIds, &StreamGroupId::isAudio);
}

// The order of the tests matters. Audio only wins over the mode, and the low latency service is
// considered only in mode one, so outside that mode the user's setting has no effect here.
ServiceType serviceTypeOf(const std::set<StreamGroupId>& groupIds) {
    if (isAudioOnly(groupIds)) {
        return kAudioOnlyService;
    }
    if (!MediaTransConfig::instance()->isMediaTransModeOne()) {
        return kDefaultService;
    }
    return userInfo().isLowLatencyService() ? kLowLatencyService : kModeOneService;
}

/// Fills in what both fetches say about the client.
void describeClient(auto& fetch) {
    const VXUserInfo& user = userInfo();
    fetch.m_uid = user.getUid();
    fetch.m_appId = user.getAppId();
    fetch.m_clientIpText = user.getUserWanIpText();
    // Parses the text stored on the line above, so the two must stay in this order. Text that is
    // not an IPv4 address gives kUnknownIp.
    fetch.m_ip = parseIpv4(fetch.m_clientIpText).value_or(kUnknownIp);
    fetch.m_stamp = host::tickCount();
    fetch.m_sdkVersion = user.getTransVersion();
}

// Builds the body that both leave methods share. The URI is not part of it, so the caller decides
// whether it goes out as a TCP or a UDP leave.
LeaveVideoProxy3 makeLeave(const std::set<StreamGroupId>& groupIds) {
    LeaveVideoProxy3 leave;
    leave.m_streamGroupIds = groupIds;
    leave.m_uid = userInfo().getUid();
    return leave;
}

}  // namespace

// Returns the bytes sent, or 0 when the channel is not ready. This is the path that charges
// m_budget; the logins, fetches, pings, tests and leaves below call the link directly and add
// nothing to it here.
u32 VideoLink::sendPacket(u32 uri, const Marshallable& message, Channel channel) {
    LinkBase& link = getChannel(channel);
    if (!link.isReady()) {
        logMessage(kLogInfo,
                   "%s %u video link not connected, failed to send %u %u,linktype:%d linkid %u",
                   kTag, appIdInfo().getAppId(), uriNumber(uri), uriServerType(uri),
                   static_cast<int>(channel), m_linkId);
        return 0;
    }
    const u32 bytes = link.send(uri, message);
    m_budget.countBytes(bytes);
    // Bytes are counted for both channels, packets for UDP alone.
    if (channel == Channel::kUdp) {
        m_budget.countUdpPacket();
    }
    return bytes;
}

// Sends to the given address through the UDP link's own socket call rather than to the proxy, and
// leaves m_budget untouched. Returns 0 when UDP is not ready.
u32 VideoLink::sendPacket2Peer(u32 ip, u16 port, u32 uri, const Marshallable& message) {
    return m_udpLink->isReady() ? m_udpLink->sendTo(ip, port, uri, message) : 0;
}

// Sends up to two logins, published streams first. They can't be merged, because one login has a
// single fast access interval and looks up all its names under a single role. A role without
// streams sends nothing.
void VideoLink::loginAllStreams(Channel channel) {
    if (const auto published = streamBooks().getPresenterStreamGroupIds(); !published.empty()) {
        sendLogin(channel, published, /*fastAccess=*/false);
    }
    if (const auto watched = streamBooks().getAudienceStreamGroupIds(); !watched.empty()) {
        sendLogin(channel, watched, /*fastAccess=*/true);
    }
}

void VideoLink::sendLogin(Channel channel, const std::set<StreamGroupId>& groupIds,
                          bool fastAccess) {
    const PLoginVideoProxyUniformly login = makeLogin(channel, groupIds, fastAccess);
    LinkBase& link = getChannel(channel);
    // Forced, since the channel counts as logged in only after a login. The status, the log and
    // the time stamp below follow the send and are updated whatever it returns.
    link.send(login.kUri, login, kForce);
    firstVideoStatics().updateProxyLoginStatus(link.getIp(), link.getPort(),
                                               ProxyPortStatus::kLoginSent, 0);
    logLogin(channel, login);
    stampLoginSent(groupIds, channel);
}

// Collects the login without sending it or changing the link. All groups must belong to the role
// that fastAccess stands for: audience when true, presenter when false.
PLoginVideoProxyUniformly VideoLink::makeLogin(Channel channel,
                                               const std::set<StreamGroupId>& groupIds,
                                               bool fastAccess) const {
    const VXUserInfo& user = userInfo();
    PLoginVideoProxyUniformly login;
    login.m_uid = user.getUid();
    login.m_streamGroupIds.assign(groupIds.begin(), groupIds.end());
    login.m_appId = appIdInfo().getAppId();
    login.m_platform = getPlatformType();
    login.m_vcId = appIdInfo().getVirAppId();
    // Only the low eight bits go out, so a link id of 257 would be sent as 1.
    login.m_linkId = static_cast<u8>(m_linkId);
    login.m_sdkVersion = user.getTransVersion();
    login.m_features = kLoginFeatures;
    login.m_serviceType = serviceTypeOf(groupIds);
    login.m_ua = user.getAppName();

    // The command type is 1 only on TCP, and there only for a first login, a fast access login or
    // an audio only set. Logging in again with published video on TCP gives 0, the same call for
    // watched streams gives 1, and UDP gives 0 in both cases.
    const bool startsAfresh = m_firstLogin || fastAccess || isAudioOnly(groupIds);
    login.m_commandType = channel == Channel::kTcp && startsAfresh ? 1 : 0;
    // A presenter's login leaves the interval at its default, as there is no past to ask for.
    if (fastAccess) {
        login.m_fastAccessInterval = user.isLowLatency() ? kLowLatencyFastAccessMs : kFastAccessMs;
    }

    const u32 role = fastAccess ? StreamRole::kAudience : StreamRole::kPresenter;
    for (const StreamGroupId& groupId : groupIds) {
        login.m_streamNames[groupId] = streamBooks().getStreamNameBySgid(groupId, role);
        // Takes the first non-zero app id in the order of the set. Once one is found, the later
        // groups are no longer looked up.
        if (login.m_bookValue == 0) {
            login.m_bookValue = streamBooks().getAppIdBySgid(groupId, role);
        }
    }
    return login;
}

// Two stands for a video and an audio group. Any use case other than kAudioAlone counts as two.
u32 VideoLink::groupIdsPerStream(u32 useCase) {
    return useCase == kAudioAlone ? 1 : 2;
}

// Measures a login by packing a sample one with its header, without a link or real group ids. Two
// names with use case 0 give four group ids and four name entries, while use case 1 gives two of
// each.
std::size_t VideoLink::loginFrameBytes(const std::vector<std::string>& names, u32 useCase) {
    // The other fields have one width whatever they hold.
    PLoginVideoProxyUniformly login;
    // The features and the app name vary in length, so they must be filled in as in makeLogin. A
    // new field of varying length there has to be added here too, or the result comes out wrong.
    login.m_features = kLoginFeatures;
    login.m_ua = userInfo().getAppName();
    StreamGroupId groupId;
    for (const std::string& name : names) {
        // The sid keeps rising across names, so every group id is a new map key. With a repeated
        // key a name entry would be overwritten and the frame would measure too small.
        for (u32 i = 0; i < groupIdsPerStream(useCase); ++i, ++groupId.m_sid) {
            login.m_streamGroupIds.push_back(groupId);
            login.m_streamNames[groupId] = name;
        }
    }
    PacketWriter frame(login.kUri, login);
    frame.writeHeader();
    return frame.size();
}

void VideoLink::logLogin(Channel channel, const PLoginVideoProxyUniformly& login) const {
    const bool isTcp = channel == Channel::kTcp;
    const i32 connId = getChannel(channel).getConnId();
    // Writes one line per stream, giving only the length of the name and not its text. The summary
    // for the channel follows once.
    for (const auto& [groupId, name] : login.m_streamNames) {
        logMessage(kLogInfo,
                   "%s debug-info PLoginVideoProxyUniformly %s streamGroupId:%s %s:%d uid:%llu "
                   "fastGap:%u, token_size:%d linkid %u",
                   kTag, channelName(channel), groupId.toString().c_str(),
                   isTcp ? "connId" : "connid", connId, login.m_uid, login.m_fastAccessInterval,
                   static_cast<int>(name.size()), m_linkId);
    }
    if (isTcp) {
        logMessage(kLogInfo,
                   "%s debug-info PLoginVideoProxyUniformly %u send video tcp login %lld "
                   "fastAccessInterval %u, serviceType %u, commandType:%u isVipProxy %u vcId %u, "
                   "connId:%u, loginStreamGroupIds size:%u, ip:%s.%s, linkId:%u ua: %s",
                   kTag, login.m_appId, login.m_uid, login.m_fastAccessInterval,
                   login.m_serviceType, login.m_commandType, isVipProxy(), login.m_vcId, connId,
                   static_cast<u32>(login.m_streamGroupIds.size()), proxyIpText().c_str(),
                   localIpText().c_str(), m_linkId, login.m_ua.c_str());
    } else {
        logMessage(kLogInfo,
                   "debug-info PLoginVideoProxyUniformly %s %u send video udp login %lld "
                   "fastAccessInterval %u, serviceType %u isVipProxy %u vcId %u, connId %u, "
                   "ip:%s.%s, linkId:%u commandType %u ua: %s",
                   kTag, login.m_appId, login.m_uid, login.m_fastAccessInterval,
                   login.m_serviceType, isVipProxy(), login.m_vcId, connId, proxyIpText().c_str(),
                   localIpText().c_str(), m_linkId, login.m_commandType, login.m_ua.c_str());
    }
}

// Asks for the group ids of one stream to publish. Host value D is the use case, A and B choose
// the video and audio codec, and C is passed along with the video entry.
void VideoLink::fetchAnchorStreamGroupId(const VideoProxyParams& params) {
    const std::string& name = params.m_streamName;
    reportDirectFetch(streamBooks().getStreamIdByName(name, StreamRole::kPresenter), "fetch");

    PFetchAnchorStreamGroupId fetch;
    describeClient(fetch);
    const u32 useCase = params.m_hostValueD;
    const u64 subSid = userInfo().getSubSid();
    // With D = 0, A = 1 and B = 0 the stream gets a video entry with codec 500, then an audio
    // entry with codec 1. With D = 1 it gets a single audio only entry.
    if (useCase == kAudioAndVideo) {
        fetch.m_streams[name].push_back(
            {.m_kind = StreamGroupId::kVideo,
             .m_code = params.m_hostValueA != 0 ? kOtherVideoCodec : kDefaultVideoCodec,
             .m_value = static_cast<u16>(params.m_hostValueC),
             .m_subSid = subSid});
    }
    fetch.m_streams[name].push_back(
        {.m_kind = useCase == kAudioAlone ? StreamGroupId::kAudioOnly : StreamGroupId::kAudio,
         .m_code = params.m_hostValueB != 0 ? kOtherAudioCodec : kDefaultAudioCodec,
         .m_subSid = subSid});

    // Forced, so the fetch can go out before any login.
    const u32 bytes = m_tcpLink->send(fetch.kUri, fetch, kForce);
    logMessage(
        kLogInfo,
        "%s debug-info fetchAnchorStreamGroupId, ip=%s, useCase=%u, streamName = %s, size = %d",
        kTag, fetch.m_clientIpText.c_str(), useCase, name.c_str(), bytes);
}

// Asks for the group ids of several streams in one message. The same item serves every name, so
// the host values apply to all of them alike. Empty names are skipped, and the message is sent
// even if none is left.
void VideoLink::fetchAudienceStreamGroupId(const VideoProxyParams& params) {
    PFetchAudienceStreamGroupIdItem item;
    item.m_subSid = userInfo().getSubSid();
    // The flag is the reverse of the host value: 0 gives 1, and anything else gives 0.
    item.m_key.m_isAudienceFlag = params.m_hostValueA == 0 ? 1 : 0;
    item.m_key.m_value1 = static_cast<u16>(params.m_hostValueC);
    item.m_key.m_value2 = item.m_key.m_value1;

    PFetchAudienceStreamGroupId fetch;
    describeClient(fetch);
    fetch.m_useCase = static_cast<u8>(params.m_hostValueD);
    for (const std::string& name : params.m_streamNames) {
        if (!name.empty()) {
            fetch.m_streams[name] = item;
            reportDirectFetch(streamBooks().getStreamIdByName(name, StreamRole::kAudience),
                              "fetch");
        }
    }

    const u32 bytes = m_tcpLink->send(fetch.kUri, fetch, kForce);
    // The number logged is that of the names passed in, empty ones included, so it can be higher
    // than what the message holds.
    logMessage(kLogInfo,
               "%s debug-info fetchAudienceStreamGroupId, ip=%s, useCase=%u, streamNames num = %d, "
               "size = %u",
               kTag, fetch.m_clientIpText.c_str(), params.m_hostValueD,
               static_cast<int>(params.m_streamNames.size()), bytes);
}

// Lists the groups of both roles. Unlike a login it is not forced. The bandwidth, peer and punch
// fields that are logged keep their defaults, as nothing here sets them.
void VideoLink::sendVideoProxyPing(LinkBase& link) {
    PVideoProxyPing3 ping;
    ping.m_uid = userInfo().getUid();
    ping.m_stamp = host::tickCount();
    ping.m_linkId = static_cast<u8>(m_linkId);
    ping.m_streamGroupIds = streamBooks().getAllStreamGroupIds();
    link.send(ping.kUri, ping);
    logMessage(kLogInfo,
               "PVideoProxyPing3. %s %u send video %s ping uid:%llu stamp:%u uplinkBw:%u peers:%u "
               "passPunch:%u, ip:%s, linkId:%u",
               kTag, appIdInfo().getAppId(), channelName(channelOf(link)), ping.m_uid, ping.m_stamp,
               ping.m_uplinkBw, ping.m_peers, ping.m_passPunch, localIpText().c_str(), m_linkId);
}

void VideoLink::sendUdpTest() {
    const u32 now = host::tickCount();
    // Zero means that no time is set and must stay zero. A time already set is moved to now, even
    // if no test follows because there are no groups.
    if (m_udpCloseTime != 0) {
        m_udpCloseTime = now;
    }
    const std::set<StreamGroupId> groupIds = streamBooks().getAllStreamGroupIds();
    if (groupIds.empty()) {
        return;
    }
    PVideoProxyTest3 test;
    // The test has room for one group, so the first of the set stands for all. The return above
    // makes sure that there is one.
    test.m_streamGroupId = *groupIds.begin();
    test.m_uid = userInfo().getUid();
    test.m_stamp = now;
    m_udpLink->send(test.kUri, test, kForce);
    logMessage(kLogInfo,
               "%s debug-info PVideoProxyTest3. virAppId:%u send udp test to video proxy %llu, "
               "connId %u masterLink %s",
               kTag, appIdInfo().getOrgAppId(), test.m_uid, m_udpLink->getConnId(), kMaster);
}

// Sends the leave under the TCP URI. When TCP is not ready, nothing is sent or logged.
void VideoLink::sendTcpLeave(const std::set<StreamGroupId>& groupIds) {
    if (!m_tcpLink->isReady()) {
        return;
    }
    m_tcpLink->send(LeaveVideoProxy3::kTcpUri, makeLeave(groupIds), kForce);

    std::string idsText;
    for (const StreamGroupId& groupId : groupIds) {
        idsText += groupId.toString() + " ,";
    }
    logMessage(kLogInfo,
               "LeaveVideoProxy3. %s %u virAppId:%u send tcp leave to video proxy masterLink %s "
               "linkid %u, streamGoupIds:[%s]",
               kTag, appIdInfo().getAppId(), appIdInfo().getOrgAppId(), kMaster, m_linkId,
               idsText.c_str());
}

// Uses the UDP URI on both links, so the proxy can get the same leave twice. The log line comes
// first and appears even when neither link is ready.
void VideoLink::sendUdpLeave(const std::set<StreamGroupId>& groupIds) {
    const LeaveVideoProxy3 leave = makeLeave(groupIds);
    logMessage(kLogInfo,
               "LeaveVideoProxy3. %s %llu virAppId:%u send udp leave to video proxy masterLink %s "
               "linkid %u",
               kTag, leave.m_uid, appIdInfo().getOrgAppId(), kMaster, m_linkId);
    // On TCP too, since UDP may be the channel that has failed.
    for (LinkBase* link : {m_tcpLink.get(), m_udpLink.get()}) {
        if (link->isReady()) {
            link->send(LeaveVideoProxy3::kUdpUri, leave, kForce);
        }
    }
}

// Sends one check for each published group, with the same round trip time in both fields. They go
// through sendPacket, so they count towards the budget, and each is dropped with a log line while
// UDP is not ready.
void VideoLink::sendLinkCheck(u32 rttMs) {
    PVideoLinkCheck check;
    check.m_uid = userInfo().getUid();
    check.m_rtt1 = rttMs;
    check.m_rtt2 = rttMs;
    for (const StreamGroupId& groupId : streamBooks().getPresenterStreamGroupIds()) {
        check.m_streamGroupId = groupId;
        sendPacket(check.kUri, check, Channel::kUdp);
    }
}

// Tells the proxy how many packets UDP has sent, so that it can compare them with what arrived.
// The message type is the one that VideoLinkStatics handles in onRecvDownlinkSent, used here in
// the other direction.
void VideoLink::sendUplinkSent(u32 tick) {
    if (tick % kUplinkSentTicks != 0) {
        return;
    }
    PRecvDownlinkSent notice;
    notice.m_uid = userInfo().getUid();
    notice.m_streamGroupIds = streamBooks().getPresenterStreamGroupIds();
    notice.m_sentCount = m_udpLink->getLinkStatics().getSendCount();
    sendPacket(notice.kUri, notice, Channel::kUdp);
    logMessage(kLogInfo, "%s send uplink sent %u", kTag, notice.m_sentCount);
}

}  // namespace VXMediaTrans
