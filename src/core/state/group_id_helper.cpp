/*
 * Manages the single shared GroupIdHelper and answers which code rate a channel has, from a table
 * kept the other way round. Clearing empties the table but keeps the object.
 */
#include "core/state/group_id_helper.h"

#include <utility>

#include "foundation/log.h"
#include "foundation/map_lookup.h"

namespace VXMediaTrans {

void GroupIdHelper::create() {
    if (s_instance == nullptr) {
        s_instance = new GroupIdHelper;
    }
}

void GroupIdHelper::release() {
    // The pointer is set to null before the object is deleted, and a second call deletes null,
    // which does nothing.
    delete std::exchange(s_instance, nullptr);
}

u32 GroupIdHelper::getCodeRateByAppIdChannelId(u32 appId, u32 channelId) const {
    const auto* channelByCodeRate = findValue(m_channelByCodeRateByApp, appId);
    if (channelByCodeRate == nullptr) {
        logMessage(kLogInfo, "%s fail to find valid appId, %s", LogTag::kStreamConfig,
                   "VXMediaTrans::GroupIdHelper::getCodeRateByAppIdChannelId");
        return kNoCodeRate;
    }
    // The table is keyed by code rate, so a channel is found by scanning. If two rates share it,
    // the lower one is returned.
    for (const auto& [codeRate, channel] : *channelByCodeRate) {
        if (channel == channelId) {
            return codeRate;
        }
    }
    return kNoCodeRate;
}

void GroupIdHelper::clear() {
    m_channelByCodeRateByApp.clear();
    logMessage(kLogInfo, "%s clear appId CR channel relation", LogTag::kStreamConfig);
}

void GroupIdHelper::showCodeRateTable(u32 tick) const {
    // Passes at ticks 0, 120, 240 and so on.
    if (tick % kShowEveryTicks != 0) {
        return;
    }
    for (const auto& [appId, channelByCodeRate] : m_channelByCodeRateByApp) {
        for (const auto& [codeRate, channelId] : channelByCodeRate) {
            logMessage(kLogInfo, "%s %u showCodeRateTable, codeRate %u channelId %u",
                       LogTag::kStreamConfig, appId, codeRate, channelId);
        }
    }
}

}  // namespace VXMediaTrans
