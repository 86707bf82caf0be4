#include "core/config/vx_dynamic_configs.h"

#include <memory>

#include <json/json.h>

#include "core/config/config_manager.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/text/json_text.h"

namespace VXMediaTrans {

namespace {

struct KnownKey {
    const char* m_name;
    u64 m_default;
};

/// In the order of DynamicConfigKey.
constexpr KnownKey kKnownKeys[] = {
    {"usePullModeLowLatency", 0},     {"useExtraLowLatency", 0},
    {"mediaFecSwitchMask", 0},        {"maxJitterMinGateInLowlatency", 50},
    {"signalStreamResendTime", 1500}, {"signalStreamMinUpLink", 10},
    {"signalStreamMaxUpLink", 16},
};
static_assert(std::size(kKnownKeys) == static_cast<size_t>(DynamicConfigKey::kCount));

u64 currentValue(DynamicConfigKey key) {
    const u64 defaultValue = kKnownKeys[static_cast<size_t>(key)].m_default;
    return ConfigManager::instance()->getDynamicConfigs().getValue(key, defaultValue);
}

}  // namespace

VxDynamicConfigs::VxDynamicConfigs() {
    for (std::atomic<u64>& value : m_cache) {
        value = kUnset;
    }
    logMessage(kLogInfo, "%s VxDynamicConfigs construct %p", LogTag::kConfig,
               static_cast<void*>(this));
}

VxDynamicConfigs::~VxDynamicConfigs() {
    logMessage(kLogInfo, "%s VxDynamicConfigs destory streamID:%p", LogTag::kConfig,
               static_cast<void*>(this));
}

void VxDynamicConfigs::setConfigs(const std::map<std::string, std::string>& hostParams) {
    if (const std::string* json = findValue(hostParams, "transDynamicConfigs")) {
        parseTransConfig(*json);
        refreshCache();
    }
}

bool VxDynamicConfigs::setConfig(const std::string& name, u64 value) {
    const auto [entry, added] = m_values.try_emplace(name, value);
    if (added) {
        logMessage(kLogInfo, "%s set new VxDynamicConfigs key:%s val:%llu ", LogTag::kConfig,
                   name.c_str(), value);
        return true;
    }
    if (entry->second == value) {
        return false;
    }
    entry->second = value;
    logMessage(kLogInfo, "%s update VxDynamicConfigs key:%s val:%llu", LogTag::kConfig,
               name.c_str(), value);
    return true;
}

u64 VxDynamicConfigs::getValue(DynamicConfigKey key, u64 defaultValue) const {
    const auto index = static_cast<size_t>(key);
    const u64 value = index < m_cache.size() ? m_cache[index].load() : kUnset;
    return value != kUnset ? value : defaultValue;
}

void VxDynamicConfigs::parseTransConfig(const std::string& json) {
    Json::Value root;
    std::string error;
    if (!parseJson(json, root, error)) {
        logMessage(kLogInfo, "parseTransConfig parse error: %s", error.c_str());
        return;
    }
    if (!root.isArray()) {
        logMessage(kLogInfo, "parseTransConfig parse root type is not arrayType");
        return;
    }
    for (const Json::Value& element : root) {
        if (!element.isObject()) {
            continue;
        }
        for (auto member = element.begin(); member != element.end(); ++member) {
            if (member->isUInt64()) {
                setConfig(member.name(), member->asUInt64());
            }
        }
    }
    logMessage(kLogInfo, "parseTransConfig success, map size :%u",
               static_cast<u32>(m_values.size()));
}

void VxDynamicConfigs::refreshCache() {
    for (size_t index = 0; index < m_cache.size(); ++index) {
        m_cache[index] = valueOr(m_values, kKnownKeys[index].m_name, kKnownKeys[index].m_default);
    }
}

bool VxDynamicConfigsWrapper::usePullModeLowLatency() {
    return currentValue(DynamicConfigKey::kUsePullModeLowLatency) != 0;
}

bool VxDynamicConfigsWrapper::useExtraLowLatency() {
    return currentValue(DynamicConfigKey::kUseExtraLowLatency) != 0;
}

bool VxDynamicConfigsWrapper::isMediaFecSwitchOn(u32 mask) {
    return (currentValue(DynamicConfigKey::kMediaFecSwitchMask) & mask) != 0;
}

u32 VxDynamicConfigsWrapper::getMaxJitterMinGateInLowlatency() {
    return static_cast<u32>(currentValue(DynamicConfigKey::kMaxJitterMinGateInLowlatency));
}

u32 VxDynamicConfigsWrapper::getSignalStreamResendTime() {
    return static_cast<u32>(currentValue(DynamicConfigKey::kSignalStreamResendTime));
}

u32 VxDynamicConfigsWrapper::getSignalStreamMinUpLink() {
    return static_cast<u32>(currentValue(DynamicConfigKey::kSignalStreamMinUpLink));
}

u32 VxDynamicConfigsWrapper::getSignalStreamMaxUpLink() {
    return static_cast<u32>(currentValue(DynamicConfigKey::kSignalStreamMaxUpLink));
}

}  // namespace VXMediaTrans
