/*
 * The settings of each stream sit in a map under one mutex, while building records, destroying
 * them and most logging happen outside the lock. Map nodes make this possible: makeRecord()
 * prepares one beforehand and extract() takes one out, so only linking and unlinking are left for
 * the locked part. checkStreamConfig() removes streams that the app has not known for too long.
 */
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
    // Without a video manager no stream counts as registered, so all of them go on ageing.
    const VideoManager* video = VideoManager::instance();
    return video != nullptr && video->getMyAppManager().getAppIdInfo().hasStreamId(streamId);
}

/// How long the app has not known the stream. The count starts at the first look.
u32 refreshAge(u64 streamId, streamConfig& config, u32 now) {
    const u32 lastActive = config.getLastActiveTime();
    // A stamp of 0 means that the stream has not been looked at yet. A registered stream gets a
    // new stamp at each look, so its age stays 0.
    if (lastActive == 0 || isStreamRegistered(streamId)) {
        config.setLastActiveTime(now);
        return 0;
    }
    // A stamp that is not older than now gives 0, where the unsigned difference could come out
    // huge.
    return seqNewer(now, lastActive) ? now - lastActive : 0;
}

}  // namespace

void ConfigManager::create() {
    if (instance() == nullptr) {
        s_instance = new ConfigManager;
    }
}

void ConfigManager::release() {
    // The pointer is cleared before the object is destroyed, so instance() gives null while the
    // destructor runs.
    delete s_instance.exchange(nullptr);
}

ConfigManager::ConfigManager() {
    logMessage(kLogInfo, "%s ConfigManager constructed", LogTag::kConfig);
}

ConfigManager::~ConfigManager() {
    deleteAllStreamConfigs();
    logMessage(kLogInfo, "%s ConfigManager destoryed", LogTag::kConfig);
}

// A map node cannot be made on its own, so a throwaway map builds it and gives it up.
ConfigManager::StreamConfigs::node_type ConfigManager::makeRecord(u64 streamId) {
    StreamConfigs fresh;
    fresh.try_emplace(streamId, streamId);
    return fresh.extract(fresh.begin());
}

bool ConfigManager::hasStream(u64 streamId) const {
    const std::lock_guard lock(m_mutex);
    return m_streams.contains(streamId);
}

void ConfigManager::createStreamConfigs(u64 streamId) {
    StreamConfigs::node_type record = makeRecord(streamId);
    {
        const std::lock_guard lock(m_mutex);
        if (!m_streams.contains(streamId)) {
            m_streams.insert(std::move(record));
        }
    }
    // The node is moved from only when it was inserted. One that is still full means the stream
    // was there already, and its settings are untouched.
    if (record) {
        logMessage(kLogInfo, "%s ConfigManager createStreamConfigs already exist, streamID:%llu",
                   LogTag::kConfig, streamId);
    }
}

bool ConfigManager::getStreamConfigs(u64 streamId) const {
    const bool exists = hasStream(streamId);
    if (exists) {
        logMessage(kLogInfo, "%s ConfigManager getStreamConfigs already exist, streamID:%llu",
                   LogTag::kConfig, streamId);
    }
    return exists;
}

void ConfigManager::setStreamConfigs(u64 streamId, const std::map<u32, u32>& configs) {
    StreamConfigs::node_type record;
    // The lock is not held between this look and the one below. If another thread adds the stream
    // meanwhile, find() meets it and the spare record goes unused.
    if (!hasStream(streamId)) {
        record = makeRecord(streamId);
    }
    std::vector<streamConfig::Change> changes;
    {
        const std::lock_guard lock(m_mutex);
        auto found = m_streams.find(streamId);
        if (found == m_streams.end()) {
            if (!record) {
                return;  // Deleted since the look above; as if it came just before.
            }
            found = m_streams.insert(std::move(record)).position;
        }
        // Changes are collected under the lock and logged after it.
        changes = found->second.setConfigs(configs);
    }
    for (const streamConfig::Change& change : changes) {
        streamConfig::logChange(streamId, change);
    }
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
    StreamConfigs::node_type gone;
    {
        const std::lock_guard lock(m_mutex);
        // Gives an empty node for an unknown stream. The settings are destroyed when the function
        // ends, after the lock is released.
        gone = m_streams.extract(streamId);
    }
    logMessage(kLogInfo, "%s ConfigManager deleteStreamConfigs %s streamID:%llu", LogTag::kConfig,
               gone ? "delete" : "no exist", streamId);
}

void ConfigManager::deleteAllStreamConfigs() {
    StreamConfigs all;
    {
        const std::lock_guard lock(m_mutex);
        all.swap(m_streams);
    }
    all.clear();
    logMessage(kLogInfo, "%s ConfigManager deleteAllStreamConfigs clear all", LogTag::kConfig);
}

void ConfigManager::checkStreamConfig(u32 tick, u32 now) {
    const auto line = StringStreamPool::acquire();
    std::vector<StreamConfigs::node_type> outdated;
    {
        const std::lock_guard lock(m_mutex);
        if (m_streams.empty()) {
            return;
        }
        line->appendFormat("%scheckStreamConfig now:%u,streamIDs[", LogTag::kConfig, now);
        for (auto entry = m_streams.begin(); entry != m_streams.end();) {
            const u64 streamId = entry->first;
            // Read before refreshAge(), which may overwrite it, so the log shows the old stamp.
            const u32 lastActive = entry->second.getLastActiveTime();
            const u32 ageMs = refreshAge(streamId, entry->second, now);
            const bool isOutdated = ageMs > kOutdatedAfterMs;
            line->appendFormat("(%llu,%u,%u,%u),", streamId, isOutdated, lastActive, ageMs);
            // Taken before the extraction, which makes the current iterator unusable for stepping
            // on.
            const auto next = std::next(entry);
            if (isOutdated) {
                outdated.push_back(m_streams.extract(entry));
            }
            entry = next;
        }
    }
    for (StreamConfigs::node_type& gone : outdated) {
        logMessage(kLogInfo, "%s delete outDate streamConfigs streamID:%llu", LogTag::kConfig,
                   gone.key());
        // Destroys the settings here, after key() has been read. The vector keeps its length, so
        // the test below still sees that something was removed.
        gone = {};
    }
    if (!outdated.empty() || tick % kLogEveryTicks == 0) {
        logMessage(kLogInfo, "%s", line->c_str());
    }
}

void ConfigManager::parseDynamicConfigs(const std::map<std::string, std::string>& hostParams) {
    m_dynamicConfigs.setConfigs(hostParams);
}

}  // namespace VXMediaTrans
