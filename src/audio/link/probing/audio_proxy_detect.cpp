#include "audio/link/probing/audio_proxy_detect.h"

#include <algorithm>
#include <limits>
#include <string>

#include "audio/audio_context.h"
#include "audio/link/audio_link_manager.h"
#include "audio/media_param_keys.h"
#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/system/address_utils.h"

namespace VXMediaTrans {
namespace {

namespace Key = MediaParamKey;

constexpr const char* kTag = LogTag::kAudiodetect;
constexpr u32 kMsPerSecond = 1000;
constexpr u32 kMaxPingSize = 4096;
constexpr u32 kMinPingIntervalMs = 20;
constexpr u32 kMaxPingIntervalMs = 5000;
constexpr u32 kMinTimeoutMs = 1000;
constexpr u32 kMaxTimeoutMs = 60000;
/// A proxy none of whose ports answers gets only this part of the timeout.
constexpr u32 kSilentTimeoutDivisor = 4;
constexpr u32 kPauseBetweenProxiesMs = 1000;

u32 countOf(const auto& list) {
    return static_cast<u32>(list.size());
}

u32 saturatedMs(u32 seconds) {
    return std::min(seconds, std::numeric_limits<u32>::max() / kMsPerSecond) * kMsPerSecond;
}

/// Sends the form of the active family, after `fill` has set the fields that both have.
template <class WqForm, class QvsForm>
void sendInActiveForm(const auto& fill) {
    const auto send = [&](auto& message) {
        message.m_uid = audio::user().getUid();
        fill(message);
        audio::audioLinks().sendPacket(message.kUri, message);
    };
    if (VXTransMod::isQVSMode()) {
        QvsForm message;
        message.m_appId = audio::user().getAppId();
        send(message);
    } else {
        WqForm message;
        send(message);
    }
}

void sendResults(const std::vector<DetectSortedItem>& results, bool isFinal, u32 tm) {
    sendInActiveForm<PDetectResultList, PQVSDetectResultList>([&](auto& message) {
        message.m_isFinal = isFinal;
        message.m_results = results;
        message.m_tm = tm;
    });
}

void logResult(const DetectSortedItem& item) {
    logMessage(kLogInfo,
               "%s detect finish proxy,up[%u %u],down[%u %u],rtt:%u,groupid:%u,proxyip:%s", kTag,
               item.m_upB, item.m_upA, item.m_downB, item.m_downA, item.m_rtt, item.m_groupId,
               ipToString(item.m_proxyIp).c_str());
}

}  // namespace

AudioProxyDetect::AudioProxyDetect(ILinkDataHandler& dispatcher)
    : m_cache(DetectCache::load()), m_link(dispatcher), m_timer([this] { onTimer(); }) {}

void AudioProxyDetect::initConfig(const std::map<u16, u32>& params) {
    m_config.m_enable = valueOr(params, Key::kProxyDetect) != 0;
    m_config.m_pingSize = valueOr(params, Key::kProxyDetectPingSize);
    m_config.m_pingIntervalMs = valueOr(params, Key::kProxyDetectPingIntervalMs);
    m_config.m_timeoutMs = saturatedMs(valueOr(params, Key::kProxyDetectTimeoutSeconds));
    logConfig("init");

    m_config.m_pingSize = std::min(m_config.m_pingSize, kMaxPingSize);
    m_config.m_pingIntervalMs =
        std::clamp(m_config.m_pingIntervalMs, kMinPingIntervalMs, kMaxPingIntervalMs);
    m_config.m_timeoutMs = std::clamp(m_config.m_timeoutMs, kMinTimeoutMs, kMaxTimeoutMs);
    logConfig("limit");
}

void AudioProxyDetect::logConfig(const char* stage) const {
    logMessage(kLogInfo, "%s detect %s config %u,%u,%u,%u", kTag, stage, m_config.m_enable,
               m_config.m_pingSize, m_config.m_pingIntervalMs, m_config.m_timeoutMs);
}

void AudioProxyDetect::reset() {
    m_timer.stop();
    m_link.reset();
    m_config = {};
    m_entries.clear();
    m_index = 0;
    m_lastFinishTime.reset();
}

void AudioProxyDetect::onDetectStart() {
    answerDetectStart();
    logMessage(kLogInfo, "%s %lld %lld vexa detect start, cache size:%u", kTag,
               audio::user().getUid(), audio::user().getTopSid(), countOf(m_cache.m_items));
}

void AudioProxyDetect::onQVSDetectStart() {
    answerDetectStart();
    logMessage(kLogInfo, "%s %lld %lld %u qvs detect start, cache size:%u", kTag,
               audio::user().getUid(), audio::user().getTopSid(), audio::user().getAppId(),
               countOf(m_cache.m_items));
}

void AudioProxyDetect::answerDetectStart() {
    if (!m_config.m_enable || !m_entries.empty()) {
        logMessage(kLogInfo, "%s recv start detect,but disabled enable:%u size:%u", kTag,
                   m_config.m_enable, countOf(m_entries));
        return;
    }
    sendInActiveForm<PDetectStartRes, PQVSDetectStartRes>([this](auto& answer) {
        answer.m_sid = audio::topSid();
        if (m_cache.m_wanIp != audio::user().getWanIp()) {
            return;
        }
        answer.m_tm = m_cache.m_tm;
        for (const DetectSortedItem& item : m_cache.m_items) {
            answer.m_cachedItems.push_back({item.m_proxyIp, item.m_groupId, {}});
        }
    });
}

void AudioProxyDetect::onDetectList(const std::vector<DetectItem>& items) {
    if (m_config.m_enable && m_entries.empty() && !items.empty()) {
        startRound(items);
    } else {
        logMessage(kLogInfo, "%s recv detect list,but disabled enable:%u size:[%u %u]", kTag,
                   m_config.m_enable, countOf(m_entries), countOf(items));
    }
    logMessage(kLogInfo, "%s recv detect list size:%u", kTag, countOf(items));
}

void AudioProxyDetect::startRound(const std::vector<DetectItem>& items) {
    for (const DetectItem& item : items) {
        DetectEntry& entry = m_entries.emplace_back();
        entry.m_item.m_proxyIp = item.m_ip;
        entry.m_item.m_groupId = item.m_groupId;
        entry.m_ports = item.m_ports;

        std::string ports;
        for (const u16 port : item.m_ports) {
            ports += std::to_string(port) + ' ';
        }
        logMessage(kLogInfo, "%s detect list,groupid:%u ip:%s port:%s", kTag, item.m_groupId,
                   ipToString(item.m_ip).c_str(), ports.c_str());
    }
    m_timer.start(m_config.m_pingIntervalMs);
}

DetectEntry* AudioProxyDetect::currentEntry() {
    return m_index < m_entries.size() ? &m_entries[m_index] : nullptr;
}

void AudioProxyDetect::onTimer() {
    if (m_config.m_enable) {
        const u32 now = host::tickCount();
        checkFinish(now);
        pingCurrent(now);
    }
}

void AudioProxyDetect::checkFinish(u32 now) {
    DetectEntry* entry = currentEntry();
    if (entry == nullptr || !entry->m_startTime) {
        return;
    }
    const u32 allowedMs = m_config.m_timeoutMs / (m_link.isPortSet() ? 1 : kSilentTimeoutDivisor);
    if (now - *entry->m_startTime <= allowedMs) {
        return;
    }
    ++m_index;
    m_lastFinishTime = now;
    m_link.collectResult(*entry);
    sendDetectResultList();
    logResult(entry->m_item);
    if (currentEntry() == nullptr) {
        reset();
        logMessage(kLogInfo, "%s detect finish all", kTag);
    }
}

void AudioProxyDetect::pingCurrent(u32 now) {
    DetectEntry* entry = currentEntry();
    if (entry == nullptr) {
        return;
    }
    if (!entry->m_startTime) {
        if (m_lastFinishTime && now - *m_lastFinishTime < kPauseBetweenProxiesMs) {
            return;
        }
        entry->m_startTime = now;
        m_link.startDetect(*entry);
    }
    m_link.ping(m_config.m_pingSize, now);
}

void AudioProxyDetect::onResultRequest(const char* family) {
    if (!m_config.m_enable) {
        logMessage(kLogInfo, "%s recv send detect result req,but disabled", kTag);
    } else if (m_entries.empty()) {
        sendCacheResultList();
    } else {
        sendDetectResultList();
    }
    logMessage(kLogInfo, "%s %s recv send detect result req from master proxy", kTag, family);
}

void AudioProxyDetect::sendDetectResultList() {
    std::vector<DetectSortedItem> results;
    for (const DetectEntry& entry : m_entries) {
        if (entry.m_startTime) {
            results.push_back(entry.m_item);
        }
    }
    sendResults(results, /*isFinal=*/currentEntry() == nullptr, /*tm=*/0);
    logMessage(kLogInfo, "%s sendDetectResultList size:%u", kTag, countOf(results));
}

void AudioProxyDetect::sendCacheResultList() const {
    if (m_cache.m_items.empty()) {
        return;
    }
    std::ranges::for_each(m_cache.m_items, logResult);
    sendResults(m_cache.m_items, /*isFinal=*/true, m_cache.m_tm);
    logMessage(kLogInfo, "%s sendCacheResultList size:%u", kTag, countOf(m_cache.m_items));
}

void AudioProxyDetect::onVerdict(const PDetectSortedList& list, const char* family) {
    if (!m_config.m_enable) {
        logMessage(kLogInfo, "%s recv sorted list,but disabled", kTag);
        return;
    }
    for (const DetectSortedItem& item : list.m_items) {
        logMessage(kLogInfo,
                   "%s recv detect sorted list,groupid:%u,proxyip:%s,rtt:%u,down[%u %u],up[%u %u]",
                   kTag, item.m_groupId, ipToString(item.m_proxyIp).c_str(), item.m_rtt,
                   item.m_downA, item.m_downB, item.m_upA, item.m_upB);
    }
    m_cache.m_version = list.m_version;
    m_cache.m_tm = list.m_tm;
    m_cache.m_items = list.m_items;
    if (!m_cache.m_items.empty()) {
        m_cache.m_wanIp = audio::user().getWanIp();
        DetectCache::save(m_cache);
    }
    logMessage(kLogInfo, "%s %s recv detect sorted list size:%u", kTag, family,
               countOf(list.m_items));
}

AudioProxyDetect::Verdict AudioProxyDetect::getDetectInfo() const {
    const u32 wanIp = audio::user().getWanIp();
    logMessage(kLogInfo, "%s get detect info wanip:[%s %s] tm:%u", kTag,
               ipToString(m_cache.m_wanIp).c_str(), ipToString(wanIp).c_str(), m_cache.m_tm);
    if (wanIp != m_cache.m_wanIp || m_cache.m_items.empty()) {
        return {};
    }
    return {m_cache.m_tm, m_cache.m_items};
}

}  // namespace VXMediaTrans
