#include "audio/link/probing/audio_proxy_fetch.h"

#include <algorithm>
#include <string>
#include <utility>

#include <vxmediatrans/events/signal.h>

#include "audio/audio_context.h"
#include "audio/link/audio_link_manager.h"
#include "audio/link/probing/audio_proxy_detect.h"
#include "core/config/media_trans_config.h"
#include "core/state/proxy_ip_mgr.h"
#include "core/state/signal_link.h"
#include "core/state/signal_manager.h"
#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/system/address_utils.h"
#include "foundation/system/host_switches.h"
#include "protocol/wire/packet_writer.h"
#include "stats/report/first_audio_statics.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kAudioFetch;
constexpr u32 kMsPerSecond = 1000;
constexpr u32 kEnoughProxies = 2;
constexpr u32 kIntervalStepSeconds = 5;
constexpr u32 kLongestIntervalSeconds = 20;
constexpr u32 kBackOffSeconds = 15;
constexpr u32 kJitterSeconds = 15;
/// Tells the host that the packet is for the proxy allocator.
constexpr u32 kAllocatorKind = 1;

/// A request with the fields that both families have.
template <class Request>
Request makeRequest(const AudioLinkManager& links) {
    Request request;
    request.m_uid = audio::user().getUid();
    request.m_sid = audio::topSid();
    request.m_wanIp = audio::user().getWanIp();
    request.m_imsi = audio::user().getImsi();
    request.m_forbiddenIps.assign(links.getForbiddenIps().begin(), links.getForbiddenIps().end());
    AudioProxyDetect::Verdict verdict = audio::manager().getAudioProxyDetect().getDetectInfo();
    request.m_tm = verdict.m_tm;
    request.m_detectResults = std::move(verdict.m_items);
    return request;
}

void sendThroughHost(u32 uri, std::string packet) {
    AudioPlayStaticsEvent event;
    event.m_kind = kAllocatorKind;
    event.m_uri = uri;
    event.m_packet = std::move(packet);
    host::deliver(event);
}

}  // namespace

void AudioProxyFetch::onTimer(u32 /*tick*/, u32 now) {
    if (!m_lastFetchTime) {
        m_lastFetchTime = now;
    } else if (now - *m_lastFetchTime >= m_intervalSeconds * kMsPerSecond) {
        fetch(now);
    }
}

void AudioProxyFetch::forceFetch() {
    logMessage(kLogInfo, "%s force fetch audio proxy", kTag);
    fetch(host::tickCount());
}

void AudioProxyFetch::onApConnected() {
    logMessage(kLogInfo, "%s onApConnected", kTag);
    if (m_owner.getProxyCount() == 0) {
        logMessage(kLogInfo, "%s audio proxy is empty, netReconnected, refetcch now", kTag);
        fetch(host::tickCount());
    }
}

void AudioProxyFetch::reset() {
    m_intervalSeconds = kBackOffSeconds;
    m_lastFetchTime.reset();
}

void AudioProxyFetch::onFetchResult(u32 resultCode) {
    if (resultCode != 0) {
        setIntervalRandom(kBackOffSeconds);
    }
}

void AudioProxyFetch::setInterval(u32 seconds) {
    logMessage(kLogInfo, "%s update audio refetch interval %u", kTag, seconds);
    m_intervalSeconds = seconds;
}

void AudioProxyFetch::setIntervalRandom(u32 baseSeconds) {
    setInterval(baseSeconds + randomBelow(kJitterSeconds));
}

void AudioProxyFetch::fetch(u32 now) {
    const u32 usable = m_owner.getProxyCount();
    if (MediaTransConfig::instance()->isMediaTransModeOne() || usable >= kEnoughProxies) {
        return;
    }
    logMessage(kLogInfo, "%s non-reserve audio proxy not enough %u", kTag, usable);
    if (m_owner.getProxyIPMgr()->reserveSize() < kEnoughProxies) {
        resetInterval();
    } else {
        setInterval(std::min(m_intervalSeconds + kIntervalStepSeconds, kLongestIntervalSeconds));
    }
    m_lastFetchTime = now;

    if (VXTransMod::isQVSMode() ? sendToFetchQVSAudioProxy() : sendToFetchWQAudioProxy()) {
        audio::statics().getFirstAudioStatics().setProxyFetchTime(host::tickCount());
    }
}

bool AudioProxyFetch::sendToFetchWQAudioProxy() const {
    const VXUserInfo& user = audio::user();
    auto request = makeRequest<PFetchWQAudioProxy>(m_owner);
    request.m_serviceType = user.getAudioFetchParam();
    request.m_userType = static_cast<u8>(user.getUserType());
    std::string packet;
    if (!marshalToString(request, request.kUri, packet)) {
        logMessage(kLogInfo, "%s sendToFetchWQAudioProxy packet failed uri %u", kTag, request.kUri);
        return false;
    }

    const std::string wanIp = ipToString(request.m_wanIp);
    const auto results = static_cast<u32>(request.m_detectResults.size());
    const auto forbidden = static_cast<u32>(request.m_forbiddenIps.size());
    SignalLink& signal = MediaManager::instance()->getSignalManager()->getSignalLink();
    if (signal.isUsable()) {
        signal.sendToService("mediaAlloc", request.kUri, packet);
        logMessage(kLogInfo,
                   "%s sendToFetchWQAudioProxy, uid %lld sid %lld serviceType %u imsi %lld "
                   "userType %u wanIp %s tm %u size %u localport %u signalport %u forbiddenip "
                   "size %u",
                   kTag, request.m_uid, u64{request.m_sid}, request.m_serviceType, request.m_imsi,
                   request.m_userType, wanIp.c_str(), request.m_tm, results, signal.getLocalPort(),
                   user.getSignalPort(), forbidden);
    } else {
        sendThroughHost(request.kUri, std::move(packet));
        logMessage(kLogInfo,
                   "%s sendToFetchWQAudioProxy, uid %lld sid %lld serviceType %u userType %u "
                   "wanIp %s tm %u size %u signalport %u forbiddenip size %u",
                   kTag, request.m_uid, u64{request.m_sid}, request.m_serviceType,
                   request.m_userType, wanIp.c_str(), request.m_tm, results, user.getSignalPort(),
                   forbidden);
    }
    return true;
}

bool AudioProxyFetch::sendToFetchQVSAudioProxy() const {
    const VXUserInfo& user = audio::user();
    auto request = makeRequest<PFetchQVSAudioProxy>(m_owner);
    request.m_sdkVersion = std::to_string(user.getSdkVersion());
    request.m_platform = getPlatformType();
    request.m_appId = user.getAppId();
    request.m_token.m_text = user.getAppToken();
    logMessage(kLogInfo,
               "%s sendToFetchQVSAudioProxy, uid %lld sid %lld wanIp %s imsi %llu tm %u size %u "
               "forbiddenip size %u",
               kTag, request.m_uid, u64{request.m_sid}, ipToString(request.m_wanIp).c_str(),
               request.m_imsi, request.m_tm, static_cast<u32>(request.m_detectResults.size()),
               static_cast<u32>(request.m_forbiddenIps.size()));

    std::string packet;
    if (!marshalToString(request, request.kUri, packet)) {
        logMessage(kLogInfo, "%s sendToFetchQVSAudioProxy packet failed uri %u", kTag,
                   request.kUri);
        return false;
    }
    sendThroughHost(request.kUri, std::move(packet));
    return true;
}

}  // namespace VXMediaTrans
