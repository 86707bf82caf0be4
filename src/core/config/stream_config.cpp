#include "core/config/stream_config.h"

#include <vxmediatrans/user_info.h>

#include "core/config/config_manager.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"

namespace VXMediaTrans {

namespace {

u32 latencyMode(u64 streamId) {
    return ConfigManager::instance()->getStreamConfig(streamId, StreamConfigKey::kLowLatency,
                                                      LoginMode::kNormal);
}

}  // namespace

streamConfig::streamConfig(u64 streamId) : m_streamId(streamId) {
    logMessage(kLogInfo, "%s streamConfig construct streamID:%llu", LogTag::kConfig, m_streamId);
}

streamConfig::~streamConfig() {
    logMessage(kLogInfo, "%s streamConfig destory streamID:%llu", LogTag::kConfig, m_streamId);
}

void streamConfig::setConfigs(const std::map<u32, u32>& configs) {
    for (const auto& [key, value] : configs) {
        setConfig(key, value);
    }
}

bool streamConfig::setConfig(u32 key, u32 value) {
    const auto [entry, added] = m_values.try_emplace(key, value);
    if (!added && entry->second == value) {
        return false;
    }
    entry->second = value;
    logMessage(kLogInfo, "%s %s streamConfig key:%u val:%u streamID:%llu", LogTag::kConfig,
               added ? "set new" : "update", key, value, m_streamId);
    return true;
}

u32 streamConfig::getConfig(u32 key, u32 defaultValue) const {
    return valueOr(m_values, key, defaultValue);
}

bool streamConfigWrapper::isLowLatency(u64 streamId) {
    return latencyMode(streamId) != LoginMode::kNormal;
}

bool streamConfigWrapper::isExtraLowLatency(u64 streamId) {
    return host::callback().allowsExtraLowLatency() &&
           latencyMode(streamId) == LoginMode::kExtraLowLatency;
}

}  // namespace VXMediaTrans
