#pragma once

#include <map>
#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The keys of a stream's configuration that the module reads.
struct StreamConfigKey {
    /// A LoginMode for this stream alone.
    static constexpr u32 kLowLatency = 0;
    /// Two flags that go to the host's decoder with each frame.
    static constexpr u32 kDecoderFlag1 = 123;
    static constexpr u32 kDecoderFlag2 = 126;
};

/// The values that the host has set for one stream. Used only under ConfigManager's lock.
class streamConfig {
public:
    explicit streamConfig(u64 streamId);
    ~streamConfig();
    streamConfig(const streamConfig&) = delete;
    streamConfig& operator=(const streamConfig&) = delete;

    /// A value that was new or changed.
    struct Change {
        u32 m_key;
        u32 m_value;
        bool m_isNew;
    };

    /// Gives what changed, for the caller to log once it holds no lock.
    std::vector<Change> setConfigs(const std::map<u32, u32>& configs);
    static void logChange(u64 streamId, const Change& change);
    u32 getConfig(u32 key, u32 defaultValue) const;

    void setLastActiveTime(u32 now) { m_lastActiveTime = now; }
    /// 0 until the first check.
    u32 getLastActiveTime() const { return m_lastActiveTime; }

private:
    const u64 m_streamId;
    u32 m_lastActiveTime = 0;
    std::map<u32, u32> m_values;
};

/// The per-stream settings by name, for any thread.
class streamConfigWrapper {
public:
    streamConfigWrapper() = delete;

    static bool isLowLatency(u64 streamId);
    /// Needs the host's consent too.
    static bool isExtraLowLatency(u64 streamId);
};

}  // namespace VXMediaTrans
