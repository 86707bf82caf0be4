/*
 * Sorts the channels that the host describes into original, transcoded and copied ones, and
 * matches the servers' transcode levels with channels. The two results live in separate tables
 * under one mutex: the first is replaced app by app, the second for all apps at once. Both are
 * worked out before the lock is taken, so a reader sees either the old state or the new one.
 * Getters hand out copies, which stay valid after the lock is gone. Decoding a channel's
 * configuration is independent of both tables.
 */
#include "core/state/channel_meta_data_manager.h"

#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "protocol/messages/stream_config.h"

namespace VXMediaTrans {

namespace {

using HostChannel = ChannelMetaDataManager::HostChannels::mapped_type;

// The keys in which the host describes a channel.
constexpr u16 kHostCodeRate = 1;
constexpr u16 kHostFrameRate = 2;
constexpr u16 kHostResolution = 3;
constexpr u16 kHostSameAsOriginal = 4;
// Holds the id of the source channel; a channel without this key is not a copy.
constexpr u16 kHostCopyOf = 5;

constexpr u32 kTranscodedEncodeType = 1;

u32 copiedChannelId(const HostChannel& channel) {
    return valueOr(channel, kHostCopyOf, ChannelMetaDataManager::kNoChannel);
}

// Translates the host's keys into those of MetaDataKey. The single host code rate fills all five
// rate keys, and the hosts' own keys are carried over unchanged. For example, {1: 800, 2: 15, 61:
// 7} gives 800 under keys 7, 8, 9, 10 and 38, 15 under 12, 1 under 46, 7 under 61, and 0 for the
// resolution and the same-as-original mark.
MetaData transChannelMetaData(const HostChannel& channel) {
    MetaData metaData = extraMetaDataOf(channel);
    for (const u8 key :
         {MetaDataKey::kBitRate, MetaDataKey::kCurrentBitRate, MetaDataKey::kMaxBitRate,
          MetaDataKey::kTotalBitRate, MetaDataKey::kCodeRate}) {
        metaData[key] = valueOr(channel, kHostCodeRate);
    }
    metaData[MetaDataKey::kFrameRate] = valueOr(channel, kHostFrameRate);
    metaData[MetaDataKey::kResolution] = valueOr(channel, kHostResolution);
    metaData[MetaDataKey::kSameAsOriginal] = valueOr(channel, kHostSameAsOriginal);
    metaData[MetaDataKey::kEncodeType] = kTranscodedEncodeType;
    return metaData;
}

void logHostChannels(u32 appId, const ChannelMetaDataManager::HostChannels& channels) {
    std::string text = "appId " + std::to_string(appId);
    for (const auto& [channelId, channel] : channels) {
        text += " [channelId " + std::to_string(channelId) + " metaDatas: ";
        for (const auto& [key, value] : channel) {
            text += std::to_string(key) + " - " + std::to_string(value) + " ";
        }
        text += " ]";
    }
    logMessage(kLogInfo, "%s app config metaData %s", LogTag::kStreamConfig, text.c_str());
}

void logTranscodeEntry(u32 appId, u32 level, const TranscodeEntry& entry) {
    logMessage(kLogInfo,
               "%s %u transcodeConfig, channelId %u level %u videoType %u transCodeRate %u "
               "resolution %u sameAsOriginal %u maxFrameRate %u crop %u",
               LogTag::kStreamConfig, appId, entry.m_channelId, level, entry.m_videoType,
               entry.m_transCodeRate, entry.m_resolution, entry.m_sameAsOriginal,
               entry.m_maxFrameRate, entry.m_crop);
}

}  // namespace

// Channels 10 with no keys, 11 with {1: 800}, 12 with {5: 11} and 13 with {5: 12} give original
// 10, transcoded 11 and copy 12. Channel 13 is dropped, because a copy's source must be the
// original or a transcoded channel, not another copy.
ChannelMetaDataManager::AppChannels ChannelMetaDataManager::classify(const HostChannels& channels) {
    AppChannels app;
    for (const auto& [channelId, channel] : channels) {
        if (copiedChannelId(channel) != kNoChannel) {
            continue;
        }
        // A missing code rate counts as 0, so it marks the original too. If several channels
        // qualify, the one with the highest id is kept, as the map is walked in ascending order.
        if (valueOr(channel, kHostCodeRate) == 0) {
            app.m_origChannelId = static_cast<u32>(channelId);
        } else {
            app.m_transChannels[channelId] = transChannelMetaData(channel);
        }
    }

    // A copy may come before its source, so copies need a second pass.
    for (const auto& [channelId, channel] : channels) {
        const u32 source = copiedChannelId(channel);
        const bool sourceExists =
            source == app.m_origChannelId || app.m_transChannels.contains(source);
        // The first test is needed because an app without an original has m_origChannelId equal to
        // kNoChannel. Every channel that is no copy would then seem to have an existing source.
        if (source != kNoChannel && sourceExists) {
            MetaData& copy = app.m_copyChannels[channelId] = extraMetaDataOf(channel);
            copy[MetaDataKey::kCopyOfChannel] = source;
        }
    }
    return app;
}

void ChannelMetaDataManager::setChannelMetaData(u32 appId, const HostChannels& channels) {
    logHostChannels(appId, channels);
    AppChannels app = classify(channels);
    logMessage(kLogInfo, "%s %u origChannelId %u", LogTag::kStreamConfig, appId,
               app.m_origChannelId);
    logMessage(kLogInfo, "%s %u transChannel size %u", LogTag::kStreamConfig, appId,
               static_cast<u32>(app.m_transChannels.size()));
    logMessage(kLogInfo, "%s %u CopyChannel size %u", LogTag::kStreamConfig, appId,
               static_cast<u32>(app.m_copyChannels.size()));

    const std::lock_guard lock(m_mutex);
    // Copies need not be checked: without an original or a transcoded channel, classify() accepts
    // none. Erasing the app makes hasAppConfig() false for it.
    if (app.m_origChannelId == kNoChannel && app.m_transChannels.empty()) {
        m_apps.erase(appId);
    } else {
        m_apps[appId] = std::move(app);
    }
}

// Joins the two tables on the code rate. With {5: {800: 3}} and levels 1 at rate 800 and 2 at rate
// 500 for app 5, only level 1 is kept, with channel 3.
void ChannelMetaDataManager::parseTranscodeConfig(
    const std::map<u32, std::map<u32, u32>>& channelByCodeRateByApp,
    const std::map<u32, TranscodeLevels>& levelsByApp) {
    // If either table is empty, the levels stored earlier stay in force. Tables that are filled
    // but have no match replace them with nothing.
    if (channelByCodeRateByApp.empty() || levelsByApp.empty()) {
        logMessage(kLogInfo, "%s invalid transcodeConfig", LogTag::kStreamConfig);
        return;
    }

    std::map<u32, TranscodeLevels> parsed;
    for (const auto& [appId, levels] : levelsByApp) {
        const auto* channelByCodeRate = findValue(channelByCodeRateByApp, appId);
        if (channelByCodeRate == nullptr) {
            logMessage(kLogInfo, "%s %u appidCRChannelRelations fail to find appId",
                       LogTag::kStreamConfig, appId);
            continue;
        }
        // The pair is taken by value, so that the channel id can be filled in without touching the
        // caller's table.
        for (auto [level, entry] : levels) {
            if (const u32* channelId = findValue(*channelByCodeRate, entry.m_transCodeRate)) {
                entry.m_channelId = *channelId;
                parsed[appId][level] = entry;
                logTranscodeEntry(appId, level, entry);
            }
        }
    }
    const std::lock_guard lock(m_mutex);
    m_transcodeLevels = std::move(parsed);
}

void ChannelMetaDataManager::clear() {
    logMessage(kLogInfo, "%s clear channel metaData", LogTag::kStreamConfig);
    const std::lock_guard lock(m_mutex);
    m_apps.clear();
    m_transcodeLevels.clear();
}

bool ChannelMetaDataManager::hasAppConfig(u32 appId) const {
    const std::lock_guard lock(m_mutex);
    return m_apps.contains(appId);
}

// kNoChannel means either that the app is unknown or that it has transcoded channels but no
// original; hasAppConfig() tells which.
u32 ChannelMetaDataManager::getOrigChannelId(u32 appId) const {
    const std::lock_guard lock(m_mutex);
    const AppChannels* app = findValue(m_apps, appId);
    return app != nullptr ? app->m_origChannelId : kNoChannel;
}

ChannelMetaDataManager::Channels ChannelMetaDataManager::getTransChannels(u32 appId) const {
    const std::lock_guard lock(m_mutex);
    const AppChannels* app = findValue(m_apps, appId);
    return app != nullptr ? app->m_transChannels : Channels();
}

ChannelMetaDataManager::Channels ChannelMetaDataManager::getCopyChannels(u32 appId) const {
    const std::lock_guard lock(m_mutex);
    const AppChannels* app = findValue(m_apps, appId);
    return app != nullptr ? app->m_copyChannels : Channels();
}

// An app without matched levels gives an empty map.
ChannelMetaDataManager::TranscodeLevels ChannelMetaDataManager::getAppMetaDatas(u32 appId) const {
    const std::lock_guard lock(m_mutex);
    return valueOr(m_transcodeLevels, appId);
}

std::map<u16, u32> ChannelMetaDataManager::getMetaDataByConfig(
    const std::map<u32, std::string>& config) {
    constexpr const char* kFunction = "VXMediaTrans::ChannelMetaDataManager::getMetaDataByConfig";
    const std::string* item = findValue(config, kChannelMetaDataItem);
    if (item == nullptr) {
        logMessage(kLogInfo, "%s in func %s fail to find metaData config", LogTag::kStreamConfig,
                   kFunction);
        return {};
    }
    ChannelMetaData decoded;
    // On failure the whole item is given up, so values decoded before the error do not reach the
    // caller.
    if (!unpackFromString(*item, decoded)) {
        logMessage(kLogInfo, "%s in func %s, ChannelMetaData", LogTag::kProtocolError, kFunction);
        return {};
    }
    // The move is spelled out because a member of a local object would otherwise be copied on
    // return.
    return std::move(decoded.m_metaData);
}

}  // namespace VXMediaTrans
