#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <vxmediatrans/types.h>

#include "core/config/stream_config.h"
#include "core/config/vx_dynamic_configs.h"

namespace VXMediaTrans {

/// Holds the configuration that the host hands over at run time: the dynamic values, and a map of
/// values for each stream. Most readers go through VxDynamicConfigsWrapper or streamConfigWrapper.
///
/// Written on the transport thread and read on the decode threads; the lock guards the streams.
/// Every log line reaches the host, whose callback may pull audio, and a pull reads these values:
/// so no line is logged, and no stream's record made or destroyed, while the lock is held.
class ConfigManager {
public:
    /// Makes the object unless it exists.
    static void create();
    static void release();
    /// Null before create() and after release().
    static ConfigManager* instance() { return s_instance; }

    ConfigManager();
    ~ConfigManager();

    void createStreamConfigs(u64 streamId);
    /// Whether the stream has a configuration.
    bool getStreamConfigs(u64 streamId) const;
    /// Merges into what the stream already has.
    void setStreamConfigs(u64 streamId, const std::map<u32, u32>& configs);
    void setStreamConfig(u64 streamId, u32 key, u32 value);
    u32 getStreamConfig(u64 streamId, u32 key, u32 defaultValue) const;
    void deleteStreamConfigs(u64 streamId);
    void deleteAllStreamConfigs();
    /// Once a second: drops the configuration of streams that the app has not known for 10 s.
    void checkStreamConfig(u32 tick, u32 now);

    void parseDynamicConfigs(const std::map<std::string, std::string>& hostParams);
    const VxDynamicConfigs& getDynamicConfigs() const { return m_dynamicConfigs; }

private:
    static constexpr u32 kOutdatedAfterMs = 10000;
    static constexpr u32 kLogEveryTicks = 10;

    static inline std::atomic<ConfigManager*> s_instance = nullptr;

    using StreamConfigs = std::map<u64, streamConfig>;

    /// A record for the stream, made outside the lock, to insert under it.
    static StreamConfigs::node_type makeRecord(u64 streamId);
    bool hasStream(u64 streamId) const;

    mutable std::mutex m_mutex;
    StreamConfigs m_streams;
    VxDynamicConfigs m_dynamicConfigs;
};

}  // namespace VXMediaTrans
