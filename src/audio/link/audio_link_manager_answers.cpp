// What the audio proxies, and the service that names them, say to the audio link manager.

#include <string>

#include <vxmediatrans/events/proxy.h>

#include "audio/audio_context.h"
#include "audio/link/audio_link_manager.h"
#include "core/state/proxy_addr_lists.h"
#include "core/state/proxy_ip_mgr.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/stats/rtt_estimator.h"
#include "foundation/system/address_utils.h"
#include "protocol/messages/audio_link.h"
#include "stats/report/first_audio_statics.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioLink;

const char* nameOf(const LinkBase& link) {
    return channelName(channelOf(link));
}

std::string endpointOf(const LinkBase& link) {
    return ipToString(link.getIp()) + ':' + std::to_string(link.getPort());
}

void logLoginAnswer(const LinkBase& link, const char* what, const std::string& tail = {}) {
    logMessage(kLogInfo, "%s recv %s %s.(connid:%u,%s%s)", kTag, nameOf(link), what,
               link.getConnId(), endpointOf(link).c_str(), tail.c_str());
}

}  // namespace

AudioLink* AudioLinkManager::ownerOf(const LinkBase& link) const {
    for (const auto& candidate : m_links) {
        if (candidate->ownsLink(link)) {
            return candidate.get();
        }
    }
    return nullptr;
}

AudioLink* AudioLinkManager::awaitingLogin(const LinkBase& link, const char* what,
                                           const std::string& tail) const {
    AudioLink* owner = ownerOf(link);
    if (owner == nullptr || !link.hasOwnerFlag()) {
        return owner;
    }
    if (owner->isMaster()) {
        logMessage(kLogInfo, "%s recv duplicated %s %s.(connid:%u,%s%s)", kTag, nameOf(link), what,
                   link.getConnId(), endpointOf(link).c_str(), tail.c_str());
    }
    return nullptr;
}

void AudioLinkManager::acceptLogin(AudioLink& owner, LinkBase& link) {
    owner.onLoginSuccess(link);
    if (link.isTcp()) {
        m_refetchAfterLogin = true;
        AudioLink::notifyState(ProxyState::kLoggedIn, link.getIp(), link.getPort());
    }
}

void AudioLinkManager::onQVSLoginMediaProxy(const PQVSLoginMediaProxyRes& answer, LinkBase& link) {
    constexpr const char* kWhat = "media proxy login res";
    const std::string result = " result:" + std::to_string(answer.m_result);
    AudioLink* owner = awaitingLogin(link, kWhat, result);
    if (owner == nullptr) {
        return;
    }
    logLoginAnswer(link, kWhat, result);
    if (answer.m_result == 0) {
        owner->getChannel(Channel::kTcp).setWanIp(answer.m_wanIp);
        acceptLogin(*owner, link);
        return;
    }
    logMessage(kLogWarning,
               "%s recv %s failed login result,retry fetch proxy.(connid:%u,%s result:%u)", kTag,
               nameOf(link), link.getConnId(), endpointOf(link).c_str(), answer.m_result);
    AudioLink::notifyState(ProxyState::kLoginFailed, link.isTcp() ? link.getIp() : 0,
                           link.isTcp() ? link.getPort() : 0);
    stopMediaLinkManager();
    m_fetcher.forceFetch();
    if (owner->isMaster()) {
        audio::statics().getFirstAudioStatics().setProxyLoginResult(false, host::tickCount());
    }
}

void AudioLinkManager::onLoginMediaProxy(LinkBase& link) {
    constexpr const char* kWhat = "media proxy login res";
    if (AudioLink* owner = awaitingLogin(link, kWhat, {})) {
        logLoginAnswer(link, kWhat);
        acceptLogin(*owner, link);
    }
}

void AudioLinkManager::onLoginMediaProxy2(const PLoginMediaProxyRes2& answer, LinkBase& link) {
    constexpr const char* kWhat = "master media proxy login res2";
    AudioLink* owner = awaitingLogin(link, kWhat, {});
    if (owner == nullptr) {
        return;
    }
    owner->getChannel(Channel::kTcp).setWanIp(answer.m_wanIp);
    owner->getChannel(Channel::kTcp).setWanIsp(answer.m_wanValue);
    if (!owner->isMaster()) {
        logLoginAnswer(link, "slave media proxy login res2");
        owner->onLoginSuccess(link);
        return;
    }
    owner->setLoginValues({answer.m_linkValue1, answer.m_linkValue2, answer.m_linkValue3});
    audio::user().setAudioWanIpChanged(answer.m_wanIp != audio::user().getEffectiveWanIp());
    logLoginAnswer(link, kWhat);
    acceptLogin(*owner, link);
}

void AudioLinkManager::onMediaProxyLoginFailed(LinkBase& link) {
    AudioLink* owner = ownerOf(link);
    if (owner == nullptr) {
        return;
    }
    logMessage(kLogInfo, "%s on audio %s link login failed, connId %u", kTag, nameOf(link),
               link.getConnId());
    if (owner->isMaster()) {
        AudioLink::notifyState(ProxyState::kLoginFailed, link.getIp(), link.getPort());
    } else {
        logMessage(kLogInfo, "%s on audio %s slave link login failed, connId %u", kTag,
                   nameOf(link), link.getConnId());
    }
    owner->onLoginFailed(link);
}

void AudioLinkManager::onQVSMediaProxyPingRes(const PQVSMediaProxyPingRes& answer, LinkBase& link) {
    const u32 now = host::tickCount();
    logMessage(kLogInfo,
               "%s recv audio %s proxy ping res rtt %u.(version:%u stampc:%u stamps:%u %s)", kTag,
               nameOf(link), now - answer.m_stampc, answer.m_version, answer.m_stampc,
               answer.m_stamps, endpointOf(link).c_str());
    onPingAnswered(now - answer.m_stampc, now, link);
}

void AudioLinkManager::onMediaProxyPingRes(const PMediaProxyPingRes& answer, LinkBase& link) {
    const u32 now = host::tickCount();
    logMessage(kLogInfo, "%s recv audio %s proxy ping res rtt %u.(stampc:%u stamps:%u %s)", kTag,
               nameOf(link), now - answer.m_stampc, answer.m_stampc, answer.m_stamps,
               endpointOf(link).c_str());
    onPingAnswered(now - answer.m_stampc, now, link);
}

void AudioLinkManager::onPingAnswered(u32 rttMs, u32 now, LinkBase& link) {
    AudioLink* owner = ownerOf(link);
    if (owner == nullptr) {
        return;
    }
    if (owner->isMaster() && !link.isTcp()) {
        owner->sendRttReport(rttMs);
        if (!audio::manager().getRttEstimator().onRtt(rttMs, /*longTimeoutFactor=*/0, now)) {
            return;
        }
    }
    owner->onRtt(link, rttMs, now);
}

void AudioLinkManager::onMediaProxyCheckRes(u32 stamp, LinkBase& link) {
    if (AudioLink* owner = ownerOf(link)) {
        const u32 now = host::tickCount();
        owner->onCheckRes(now - stamp, now, link);
    }
}

void AudioLinkManager::onMediaProxyDetectPing(const PMediaProxyDetectPing& ping, LinkBase& link) {
    if (AudioLink* owner = ownerOf(link)) {
        PMediaProxyDetectPing reply = ping;
        std::erase_if(reply.m_texts, [](const auto& entry) { return entry.first != 0; });
        owner->sendVia(PMediaProxyDetectPing::kReplyUri, reply, channelOf(link));
    }
}

void AudioLinkManager::onQVSMediaForceReconnect(const PQVSMediaForceReconnect& order) {
    const std::vector<NetAddr> addresses = convertProxyAddrs(order.m_proxies);
    logMessage(kLogInfo, "%s recv audio force connect.(size:%d)", kTag,
               static_cast<int>(addresses.size()));
    reconnectTo(addresses);
}

void AudioLinkManager::onMediaForceReconnect(const PMediaForceReconnect& order) {
    const std::vector<NetAddr> addresses =
        convertAudioProxyAddrs3(order.m_proxies, order.m_proxyMarks);
    logMessage(kLogInfo, "%s recv audio force connect %u", kTag,
               static_cast<u32>(addresses.size()));
    reconnectTo(addresses);
}

void AudioLinkManager::reconnectTo(const std::vector<NetAddr>& addresses) {
    slave().resetChannels();
    master().useForcedProxies(addresses);
    slave().reopenIfNoAddress();
}

void AudioLinkManager::onAudioProxyAddr(const AudioProxyAddrAnswer& answer) {
    const auto uid = static_cast<u32>(answer.m_uid);
    if (answer.m_details) {
        audio::user().setAudioProxyParam(answer.m_details->m_allocatorValue);
        logMessage(kLogInfo, "%s recv audio proxy addr %u %u %u", kTag, uid, answer.m_topSid,
                   answer.m_details->m_allocatorValue);
    } else {
        logMessage(kLogInfo, "%s recv audio proxy addr %u %u", kTag, uid, answer.m_topSid);
    }
    for (const NetAddr& address : answer.m_addresses) {
        if (address == master().getCurAddr() || address == slave().getCurAddr()) {
            logMessage(kLogInfo,
                       "%s AudioLinkManager::onAudioProxyAddr master/slave audio link already use "
                       "%s, proxyIpMgr size %u",
                       kTag, ipToString(address.m_ip).c_str(), m_pool->size());
        } else {
            printProxyAddr(LogTag::kAudioFetch, address);
            m_pool->add(address);
        }
    }
    if (answer.m_details) {
        m_fetcher.onFetchResult(answer.m_details->m_retryType);
    }
    m_fetcher.resetInterval();
    master().setHasProxy(!answer.m_addresses.empty());
    FirstAudioStatics& firstAudio = audio::statics().getFirstAudioStatics();
    firstAudio.setProxyFetchResultBy(answer.m_details ? answer.m_details->m_retryType : 0,
                                     answer.m_addresses.empty());
    firstAudio.setFetchSpent(host::tickCount());

    master().reopenIfNoAddress();
    slave().dropVanishedReserve();
    slave().reopenIfNoAddress();
}

}  // namespace VXMediaTrans
