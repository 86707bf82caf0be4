#include "core/state/app_id_info.h"

#include <vxmediatrans/requests/stream.h>

#include "core/config/config_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/text/text_utils.h"

namespace VXMediaTrans {

namespace {

constexpr size_t kMinVpStatisticsPieces = 5;

const char* streamTypeName(u32 streamType) {
    switch (streamType) {
        case StreamKind::kFlv:
            return "FlvStream";
        case StreamKind::kP2P:
            return "P2PStream";
        case StreamKind::kProxy:
            return "Line4Stream";
        case StreamKind::kFlac:
            return "FlacStream";
        case StreamKind::kP2PFlac:
            return "P2PFlacStream";
        case StreamKind::kP2PSignal:
            return "P2PSignal";
        default:
            return "unknownStream";
    }
}

bool checkId(const char* name, u32 id, const char* ownName, u32 ownId, const char* funcName) {
    if (id != ownId) {
        logMessage(kLogInfo, "%s in func %s invalid %s %u, %s %u", LogTag::kAppIdInfo, funcName,
                   name, id, ownName, ownId);
    }
    return id == ownId;
}

}  // namespace

AppIdInfo::AppIdInfo() {
    updateBroadcastGroup(VXUserInfo::instance()->getSubSid());
}

void AppIdInfo::reset() {
    m_clientArea = 0;
    m_proxyArea = 0;
    setAppId(0);
    setOrgAppId(0);
    m_channelId = 0;
    m_codeRateLevel = kNoCodeRateLevel;
    m_rtmpStreamState = kRtmpStreamNeverTold;

    const std::lock_guard lock(m_mutex);
    m_rtmpStreamParams.clear();
    m_streamIds.clear();
    m_broadcastGroup.clear();
    m_registry.clear();
}

void AppIdInfo::setAppId(u32 appId) {
    m_appId = appId;
    m_groupId = appId;
}

void AppIdInfo::setOrgAppId(u32 appId) {
    m_orgAppId = appId;
    m_orgGroupId = appId;
}

void AppIdInfo::setChannelId(u32 channelId) {
    m_channelId = channelId;
    updateBroadcastGroup(VXUserInfo::instance()->getSubSid());
}

void AppIdInfo::resetGroupIds(u64 subSid) {
    m_groupId = getAppId();
    m_orgGroupId = getOrgAppId();
    updateBroadcastGroup(subSid);
}

void AppIdInfo::updateBroadcastGroup(u64 subSid) {
    const std::string key = packKey3(static_cast<u32>(subSid), getAppId(), getChannelId());
    logMessage(kLogInfo, "%s subsid %lld m_appId %u m_channelId %u m_broadcastGroup %s",
               LogTag::kAppIdInfo, static_cast<long long>(subSid), getAppId(), getChannelId(),
               packedKeyToString(key).c_str());
    const std::lock_guard lock(m_mutex);
    m_broadcastGroup = key;
}

std::string AppIdInfo::getBroadcastGroup() const {
    const std::lock_guard lock(m_mutex);
    return m_broadcastGroup;
}

bool AppIdInfo::checkAppId(u32 appId, const char* funcName) const {
    return checkId("appId", appId, "myAppId", getAppId(), funcName);
}

bool AppIdInfo::checkOrgAppId(u32 appId, const char* funcName) const {
    return checkId("appId", appId, "orgAppId", getOrgAppId(), funcName);
}

bool AppIdInfo::checkChannelId(u32 channelId, const char* funcName) const {
    return checkId("channelId", channelId, "myChannelId", getChannelId(), funcName);
}

bool AppIdInfo::checkAppIdOrChannelId(bool byChannel, u32 id, const char* funcName) const {
    return byChannel ? checkChannelId(id, funcName) : checkOrgAppId(id, funcName);
}

bool AppIdInfo::checkGroupId(u64 groupId, const char* funcName) const {
    const u64 own = getOrgGroupId();
    if (groupId != own) {
        logMessage(kLogInfo, "%s in func %s invalid groupId %u-%u, orgGroupId %u-%u",
                   LogTag::kAppIdInfo, funcName, static_cast<u32>(groupId >> 32),
                   static_cast<u32>(groupId), static_cast<u32>(own >> 32), static_cast<u32>(own));
    }
    return groupId == own;
}

bool AppIdInfo::checkBroadcastGroup(const std::string& broadcastGroup, const char* funcName) const {
    const std::string own = getBroadcastGroup();
    if (broadcastGroup != own) {
        logMessage(kLogInfo, "%s in func %s invalid broadcastGroup %s, myBroadcastGroup %s",
                   LogTag::kAppIdInfo, funcName, packedKeyToString(broadcastGroup).c_str(),
                   packedKeyToString(own).c_str());
    }
    return broadcastGroup == own;
}

void AppIdInfo::setStreamIds(std::set<u64> streamIds) {
    const std::lock_guard lock(m_mutex);
    m_streamIds = std::move(streamIds);
}

void AppIdInfo::updateStreamIds(const std::set<u64>& added, const std::set<u64>& removed) {
    const std::lock_guard lock(m_mutex);
    m_streamIds.insert(added.begin(), added.end());
    for (const u64 streamId : removed) {
        m_streamIds.erase(streamId);
    }
}

void AppIdInfo::removeStreamId(u64 streamId) {
    const std::lock_guard lock(m_mutex);
    m_streamIds.erase(streamId);
}

std::set<u64> AppIdInfo::getStreamIds() const {
    const std::lock_guard lock(m_mutex);
    return m_streamIds;
}

std::set<u64> AppIdInfo::collectStreamIdHighWords() const {
    const std::lock_guard lock(m_mutex);
    std::set<u64> highWords;
    for (const u64 streamId : m_streamIds) {
        highWords.insert(streamId >> 32);
    }
    return highWords;
}

void AppIdInfo::putUid(u64 streamId, u64 uid, u32 streamType, u32 content) {
    logMessage(kLogInfo, "AppIdInfo::putUid streamId:%llu, uid:%llu, streamType:%u, eContent:%u",
               streamId, uid, streamType, content);
    {
        const std::lock_guard lock(m_mutex);
        m_registry[streamId] = StreamEntry{uid, streamType, content, {}};
    }
    logMessage(kLogInfo, "putUid uid %llu streamId %llu streamType %u content %u", uid, streamId,
               streamType, content);
}

u64 AppIdInfo::getUidByStreamId(u64 streamId) const {
    const std::lock_guard lock(m_mutex);
    const StreamEntry* entry = findValue(m_registry, streamId);
    return entry != nullptr ? entry->m_uid : 0;
}

u32 AppIdInfo::getStreamType(u64 streamId) const {
    const std::lock_guard lock(m_mutex);
    const StreamEntry* entry = findValue(m_registry, streamId);
    return entry != nullptr ? entry->m_streamType : 0;
}

const char* AppIdInfo::getStreamTypeName(u64 streamId) const {
    return streamTypeName(getStreamType(streamId));
}

u64 AppIdInfo::getStreamIdByUid(u64 uid, u32 streamType, u32 content) const {
    const std::lock_guard lock(m_mutex);
    for (const auto& [streamId, entry] : m_registry) {
        if (entry.m_uid == uid && entry.m_streamType == streamType && entry.m_content == content) {
            return streamId;
        }
    }
    return 0;
}

bool AppIdInfo::hasStreamId(u64 streamId) const {
    const std::lock_guard lock(m_mutex);
    return m_registry.contains(streamId);
}

void AppIdInfo::deleteStreamInfo(u64 streamId) {
    logMessage(kLogInfo, "AppIdInfo::deleteStreamInfo streamId:%llu", streamId);
    const std::lock_guard lock(m_mutex);
    m_registry.erase(streamId);
}

void AppIdInfo::deleteStreamInfoByType(u32 streamType) {
    std::vector<u64> deleted;
    {
        const std::lock_guard lock(m_mutex);
        for (const auto& [streamId, entry] : m_registry) {
            if (entry.m_streamType == streamType) {
                deleted.push_back(streamId);
            }
        }
        for (const u64 streamId : deleted) {
            m_registry.erase(streamId);
        }
    }
    // The configuration manager calls hasStreamId() under its own lock, so ours must be free here.
    for (const u64 streamId : deleted) {
        ConfigManager::instance()->deleteStreamConfigs(streamId);
    }
}

void AppIdInfo::setStreamParams(u64 streamId, TextMap params) {
    const std::lock_guard lock(m_mutex);
    if (StreamEntry* entry = findValue(m_registry, streamId)) {
        entry->m_params = std::move(params);
    }
}

bool AppIdInfo::getStreamParams(u64 streamId, TextMap& params) const {
    const std::lock_guard lock(m_mutex);
    const StreamEntry* entry = findValue(m_registry, streamId);
    if (entry == nullptr) {
        return false;
    }
    params = entry->m_params;
    return true;
}

void AppIdInfo::setVPStatistics(const std::string& text) {
    const std::vector<std::string> pieces = splitString(text, ";");
    if (pieces.size() < kMinVpStatisticsPieces) {
        logMessage(kLogInfo, "setVPStatistics parse data failed:%s", text.c_str());
        return;
    }

    TextMap statistics;
    for (const std::string& piece : pieces) {
        const std::vector<std::string> keyAndValue = splitString(piece, "=");
        if (keyAndValue.size() == 2) {
            statistics[keyAndValue[0]] = keyAndValue[1];
        }
    }
    std::string line = "setVPStatistics vp's statistics info ";
    for (const auto& [key, value] : statistics) {
        line += key + ":" + value + ";";
    }
    logMessage(kLogInfo, "%s", line.c_str());

    const std::lock_guard lock(m_mutex);
    m_vpStatistics = std::move(statistics);
}

AppIdInfo::TextMap AppIdInfo::getVPStatistics() const {
    const std::lock_guard lock(m_mutex);
    return m_vpStatistics;
}

void AppIdInfo::setRtmpStream(bool started, TextMap params) {
    const std::lock_guard lock(m_mutex);
    m_rtmpStreamState = started ? kRtmpStreamStarted : kRtmpStreamStopped;
    m_rtmpStreamParams = std::move(params);
}

AppIdInfo::TextMap AppIdInfo::getRtmpStreamParams() const {
    const std::lock_guard lock(m_mutex);
    return m_rtmpStreamParams;
}

void AppIdInfo::setCdnP2pGroupID(std::vector<ProxyListRecord> groups) {
    logMessage(kLogInfo, "AppIdInfo::setCdnP2pGroupID");
    const std::lock_guard lock(m_mutex);
    m_cdnP2pGroups = std::move(groups);
}

bool AppIdInfo::getCdnP2pGroupID(ProxyListRecord& group) const {
    const std::lock_guard lock(m_mutex);
    if (m_cdnP2pGroups.empty()) {
        return false;
    }
    group = m_cdnP2pGroups.front();
    return true;
}

void AppIdInfo::clearCdnP2pGroupID() {
    const std::lock_guard lock(m_mutex);
    m_cdnP2pGroups.clear();
}

void AppIdInfo::setUiBeginTime(u64 streamId, u64 time) {
    const std::lock_guard lock(m_mutex);
    m_uiBeginTimes[streamId] = time;
}

u64 AppIdInfo::getUiBeginTime(u64 streamId) const {
    const std::lock_guard lock(m_mutex);
    return valueOr(m_uiBeginTimes, streamId);
}

void AppIdInfo::setPublisherConfigs(u64 streamId, const PublisherConfigs& configs) {
    {
        const std::lock_guard lock(m_mutex);
        for (const auto& [key, value] : configs) {
            m_publisherConfigs[streamId][key] = value;
        }
    }
    for (const auto& [key, value] : configs) {
        logMessage(kLogInfo, "%s,setPublisherConfigs key:%u,value %u", LogTag::kAppIdInfo, key,
                   value);
    }
}

AppIdInfo::PublisherConfigs AppIdInfo::getPublisherConfigs(u64 streamId) const {
    const std::lock_guard lock(m_mutex);
    return valueOr(m_publisherConfigs, streamId);
}

u32 AppIdInfo::getPublisherConfigsValue(u64 streamId, u32 key, u32 defaultValue) const {
    const PublisherConfigs configs = getPublisherConfigs(streamId);
    if (configs.empty()) {
        logMessage(kLogWarning,
                   "AppIdInfo::getPublisherConfigsValue fail,streadid:%llu defaultValue:%u",
                   streamId, defaultValue);
        return defaultValue;
    }
    const u32* value = findValue(configs, key);
    if (value == nullptr) {
        logMessage(kLogWarning,
                   "AppIdInfo::getPublisherConfigsValue fail,streadid:%llu key:%u,defaultValue:%u",
                   streamId, key, defaultValue);
        return defaultValue;
    }
    logMessage(
        kLogInfo,
        "AppIdInfo::getPublisherConfigsValue success,streadid:%llu key:%u,defaultValue:%u ,ret:%u",
        streamId, key, defaultValue, *value);
    return *value;
}

void AppIdInfo::deletePublisherConfigs(u64 streamId) {
    const std::lock_guard lock(m_mutex);
    m_publisherConfigs.erase(streamId);
}

void AppIdInfo::clearPublisherConfigs() {
    const std::lock_guard lock(m_mutex);
    m_publisherConfigs.clear();
}

}  // namespace VXMediaTrans
