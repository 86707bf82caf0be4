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

std::vector<streamConfig::Change> streamConfig::setConfigs(const std::map<u32, u32>& configs) {
    std::vector<Change> changes;
    for (const auto& [key, value] : configs) {
        const auto [entry, added] = m_values.try_emplace(key, value);
        if (added || entry->second != value) {
            entry->second = value;
            changes.push_back({key, value, added});
        }
    }
    return changes;
}

void streamConfig::logChange(u64 streamId, const Change& change) {
    logMessage(kLogInfo, "%s %s streamConfig key:%u val:%u streamID:%llu", LogTag::kConfig,
               change.m_isNew ? "set new" : "update", change.m_key, change.m_value, streamId);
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
