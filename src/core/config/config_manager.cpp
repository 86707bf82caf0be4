#include "core/config/config_manager.h"

#include "core/state/app_id_info.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/sequence.h"
#include "foundation/text/string_builder.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {

namespace {

bool isStreamRegistered(u64 streamId) {
    const VideoManager* video = VideoManager::instance();
    return video != nullptr && video->getMyAppManager().getAppIdInfo().hasStreamId(streamId);
}

/// How long the app has not known the stream. The count starts at the first look.
u32 refreshAge(u64 streamId, streamConfig& config, u32 now) {
    const u32 lastActive = config.getLastActiveTime();
    if (lastActive == 0 || isStreamRegistered(streamId)) {
        config.setLastActiveTime(now);
        return 0;
    }
    return seqNewer(now, lastActive) ? now - lastActive : 0;
}

}  // namespace

void ConfigManager::create() {
    if (instance() == nullptr) {
        s_instance = new ConfigManager;
    }
}

void ConfigManager::release() {
    delete s_instance.exchange(nullptr);
}

ConfigManager::ConfigManager() {
    logMessage(kLogInfo, "%s ConfigManager constructed", LogTag::kConfig);
}

ConfigManager::~ConfigManager() {
    deleteAllStreamConfigs();
    logMessage(kLogInfo, "%s ConfigManager destoryed", LogTag::kConfig);
}

void ConfigManager::createStreamConfigs(u64 streamId) {
    const std::lock_guard lock(m_mutex);
    if (!m_streams.try_emplace(streamId, streamId).second) {
        logMessage(kLogInfo, "%s ConfigManager createStreamConfigs already exist, streamID:%llu",
                   LogTag::kConfig, streamId);
    }
}

bool ConfigManager::getStreamConfigs(u64 streamId) const {
    const std::lock_guard lock(m_mutex);
    const bool exists = m_streams.contains(streamId);
    if (exists) {
        logMessage(kLogInfo, "%s ConfigManager getStreamConfigs already exist, streamID:%llu",
                   LogTag::kConfig, streamId);
    }
    return exists;
}

void ConfigManager::setStreamConfigs(u64 streamId, const std::map<u32, u32>& configs) {
    const std::lock_guard lock(m_mutex);
    streamConfig& config = m_streams.try_emplace(streamId, streamId).first->second;
    config.setConfigs(configs);
}

void ConfigManager::setStreamConfig(u64 streamId, u32 key, u32 value) {
    setStreamConfigs(streamId, {{key, value}});
}

u32 ConfigManager::getStreamConfig(u64 streamId, u32 key, u32 defaultValue) const {
    const std::lock_guard lock(m_mutex);
    const streamConfig* config = findValue(m_streams, streamId);
    return config != nullptr ? config->getConfig(key, defaultValue) : defaultValue;
}

void ConfigManager::deleteStreamConfigs(u64 streamId) {
    const std::lock_guard lock(m_mutex);
    logMessage(kLogInfo, "%s ConfigManager deleteStreamConfigs %s streamID:%llu", LogTag::kConfig,
               m_streams.contains(streamId) ? "delete" : "no exist", streamId);
    m_streams.erase(streamId);
}

void ConfigManager::deleteAllStreamConfigs() {
    const std::lock_guard lock(m_mutex);
    m_streams.clear();
    logMessage(kLogInfo, "%s ConfigManager deleteAllStreamConfigs clear all", LogTag::kConfig);
}

void ConfigManager::checkStreamConfig(u32 tick, u32 now) {
    const std::lock_guard lock(m_mutex);
    if (m_streams.empty()) {
        return;
    }

    const auto line = StringStreamPool::acquire();
    line->appendFormat("%scheckStreamConfig now:%u,streamIDs[", LogTag::kConfig, now);
    bool anyDeleted = false;
    for (auto entry = m_streams.begin(); entry != m_streams.end();) {
        const u64 streamId = entry->first;
        const u32 lastActive = entry->second.getLastActiveTime();
        const u32 ageMs = refreshAge(streamId, entry->second, now);
        const bool outdated = ageMs > kOutdatedAfterMs;
        line->appendFormat("(%llu,%u,%u,%u),", streamId, outdated, lastActive, ageMs);
        if (outdated) {
            logMessage(kLogInfo, "%s delete outDate streamConfigs streamID:%llu", LogTag::kConfig,
                       streamId);
            entry = m_streams.erase(entry);
            anyDeleted = true;
        } else {
            ++entry;
        }
    }
    if (anyDeleted || tick % kLogEveryTicks == 0) {
        logMessage(kLogInfo, "%s", line->c_str());
    }
}

void ConfigManager::parseDynamicConfigs(const std::map<std::string, std::string>& hostParams) {
    m_dynamicConfigs.setConfigs(hostParams);
}

}  // namespace VXMediaTrans
