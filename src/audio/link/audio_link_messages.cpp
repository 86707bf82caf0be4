// What an audio link sends, in the forms of the module's service family.

#include <string>

#include "audio/audio_context.h"
#include "audio/link/audio_link.h"
#include "audio/link/audio_token_manager.h"
#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/host_switches.h"
#include "protocol/messages/audio_link.h"
#include "stats/report/first_audio_statics.h"

namespace VXMediaTrans {
namespace {

using audio::user;

constexpr const char* kTag = LogTag::kAudioLink;

PQVSMediaProxyCheck makeQvsCheck() {
    PQVSMediaProxyCheck check;
    check.m_appId = user().getAppId();
    check.m_uid = user().getUid();
    check.m_stamp = host::tickCount();
    return check;
}

template <class Check>
Check makeWqCheck(u32 linkStamp) {
    Check check;
    check.m_uid = user().getUid();
    check.m_topSid = audio::topSid();
    check.m_stamp = host::tickCount();
    check.m_linkStamp = linkStamp;
    return check;
}

/// A login with all that does not depend on the link.
PLoginMediaProxy makeWqLogin(bool isTcp) {
    constexpr u32 kHostFlagFeature = 1;
    constexpr u32 kConstantFeature = 2;
    PLoginMediaProxy login;
    login.m_uid = user().getUid();
    login.m_topSid = audio::topSid();
    login.m_subSid = audio::subSid();
    login.m_clientText = user().getAccountText();
    login.m_flags = isTcp ? PLoginMediaProxy::kTcpFlags : PLoginMediaProxy::kUdpFlags;
    login.m_sdkVersion = std::to_string(user().getTransVersion());
    login.m_startTime = user().getStartTime();
    login.m_allocatorValue = user().getAudioProxyParam();
    login.m_topSidAgain = login.m_topSid;
    login.m_platform = getPlatformType();
    host::callback().getLoginValues(login.m_hostList);
    login.m_features = kConstantFeature | (host::settings().getLoginFlag() ? kHostFlagFeature : 0);
    login.m_isVipUser =
        isTcp ? user().isLowLatencyService() : host::settings().isLowLatencyService();
    login.m_appType = host::settings().getAppType();
    return login;
}

}  // namespace

u32 AudioLink::sendVia(u32 uri, const Marshallable& message, Channel channel) {
    LinkBase& link = getChannel(channel);
    return link.hasOwnerFlag() ? link.send(uri, message) : 0;
}

void AudioLink::sendTcpLogin() {
    m_loginWaitTimer.stop();
    FirstAudioStatics& firstAudio = audio::statics().getFirstAudioStatics();
    if (m_isMaster) {
        firstAudio.updateProxyLoginStatus(m_tcp->getIp(), m_tcp->getPort(),
                                          ProxyPortStatus::kLoginSent, 0);
        firstAudio.setProxyTcpLoginTime(host::tickCount());
    }
    if (VXTransMod::isQVSMode()) {
        sendQvsLogin(*m_tcp);
        return;
    }
    if (m_isMaster) {
        firstAudio.setFastAccessRequestInterval(getFastAccessInterval());
    }
    sendWqLogin(*m_tcp);
    m_fastAccess.endFastAvSyncWait();
}

void AudioLink::sendUdpLogin() {
    if (m_isMaster) {
        audio::statics().getFirstAudioStatics().setProxyUdpLoginTime(host::tickCount());
    }
    if (VXTransMod::isQVSMode()) {
        sendQvsLogin(*m_udp);
    } else {
        sendWqLogin(*m_udp);
    }
}

void AudioLink::sendQvsLogin(LinkBase& link) {
    PQVSLoginMediaProxy login;
    login.m_sdkVersion = std::to_string(user().getTransVersion());
    login.m_platform = getPlatformType();
    login.m_mpToken = audio::manager().getAudioTokenManager().getMpToken();
    login.m_appToken.m_text = user().getAppToken();
    login.m_appId = user().getAppId();
    login.m_uid = user().getUid();
    login.m_topSid = audio::topSid();
    link.send(PQVSLoginMediaProxy::kUri, login, /*force=*/true);
    logMessage(kLogInfo,
               "%s send audio %s login %u %u %u connId %u, apTokenSize %u mpTokenSize %u, role %s",
               kTag, channelName(channelOf(link)), login.m_appId, static_cast<u32>(login.m_uid),
               login.m_topSid, link.getConnId(), static_cast<u32>(login.m_appToken.m_text.size()),
               static_cast<u32>(login.m_mpToken.m_text.size()), roleName());
}

void AudioLink::sendWqLogin(LinkBase& link) {
    PLoginMediaProxy login = makeWqLogin(link.isTcp());
    login.m_linkStamp = m_linkStamp;
    login.m_fastAccessInterval = getFastAccessInterval();
    login.m_isVipProxy = isVipProxy();
    if (link.isTcp()) {
        login.m_videoCaptureStamps = m_fastAccess.refreshVideoCapTime(host::tickCount());
    }
    link.send(PLoginMediaProxy::kUri, login, /*force=*/true);
    logMessage(
        kLogInfo,
        "%s send audio %s login %u %u,%u %u ver %u,%u intv %u vduration %d connid %u role %s %s.",
        kTag, channelName(channelOf(link)), static_cast<u32>(login.m_uid), login.m_topSid,
        login.m_subSid, m_linkStamp, user().getTransVersion(), user().getSdkVersion(),
        login.m_fastAccessInterval, m_fastAccess.getVideoDuration(), link.getConnId(), roleName(),
        login.m_isVipUser != 0 ? "vip" : "nvip");
}

void AudioLink::sendCheck(LinkBase& link) {
    const bool isQvs = VXTransMod::isQVSMode();
    if (isQvs) {
        link.send(PQVSMediaProxyCheck::kUri, makeQvsCheck(), /*force=*/true);
    } else {
        link.send(PMediaProxyCheck::kUri, makeWqCheck<PMediaProxyCheck>(m_linkStamp),
                  /*force=*/true);
    }
    logMessage(kLogInfo, "%s send audio %s check connId%c%u, role %s", kTag,
               channelName(channelOf(link)), isQvs ? ' ' : '=', link.getConnId(), roleName());
}

void AudioLink::sendPing(LinkBase& link) {
    const char* channel = channelName(channelOf(link));
    if (VXTransMod::isQVSMode()) {
        link.send(PQVSMediaProxyCheck::kPingUri, makeQvsCheck());
        logMessage(kLogInfo, "%s send audio proxy ping.(%s uid:%llu role:%s connid:%u, %s)",
                   LogTag::kPing, channel, user().getUid(), roleName(), link.getConnId(),
                   user().isLowLatency() ? "lowlate" : "normal");
        return;
    }
    auto ping = makeWqCheck<PMediaProxyPing>(m_linkStamp);
    ping.m_subSid = audio::subSid();
    ping.m_isVipUser = user().isLowLatencyService();
    ping.m_isVipProxy = isVipProxy();
    link.send(PMediaProxyPing::kUri, ping);
    logMessage(kLogInfo, "%s send audio %s ping, uid %lld sid %lld subsid %lld, role %s", kTag,
               channel, user().getUid(), user().getTopSid(), user().getSubSid(), roleName());
}

void AudioLink::sendTcpLeave() {
    if (m_tcp->isReady() && m_tcp->hasOwnerFlag()) {
        sendLeave(Channel::kTcp);
    }
    m_tcp->clearOwnerFlag();
}

void AudioLink::sendUdpLeave() {
    if (m_tcp->isReady()) {
        sendLeave(Channel::kUdp);
    }
    m_udp->clearOwnerFlag();
}

// Both channels are left over TCP, where the message cannot get lost.
void AudioLink::sendLeave(Channel channel) {
    const auto send = [&]<class Leave>(Leave& leave) {
        leave.m_uid = user().getUid();
        leave.m_topSid = audio::topSid();
        m_tcp->send(channel == Channel::kTcp ? Leave::kTcpUri : Leave::kUdpUri, leave);
    };
    if (VXTransMod::isQVSMode()) {
        PQVSLeaveMediaProxy leave;
        leave.m_appId = user().getAppId();
        send(leave);
    } else {
        PLeaveMediaProxy leave;
        leave.m_linkStamp = m_linkStamp;
        send(leave);
    }
    logMessage(kLogInfo, "%s send %s leave to audio proxy, role %s", kTag, channelName(channel),
               roleName());
}

void AudioLink::sendRttReport(u32 rttMs) {
    const auto send = [&]<class Report>(Report& report) {
        report.m_uid = user().getUid();
        report.m_rtt1 = rttMs;
        report.m_rtt2 = rttMs;
        sendVia(Report::kUri, report, Channel::kUdp);
    };
    if (VXTransMod::isQVSMode()) {
        PQVSMediaProxyRttReport report;
        report.m_appId = user().getAppId();
        send(report);
    } else {
        PMediaProxyRttReport report;
        report.m_topSid = audio::topSid();
        send(report);
    }
}

}  // namespace VXMediaTrans
