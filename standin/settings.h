/*
 * Answers the media library's questions about its host's settings from values that can be changed
 * while it runs. Keyed values sit in a map behind a lock, and the rest are atomics that are
 * written directly, without that lock. A change reaches the library at its next read, and nothing
 * ties several changes together: a reader may see one and not yet the next.
 */
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include <vxmediatrans/settings.h>

namespace VXMediaTrans::standin {

/// Settings that a test may change at any time, from any thread.
class Settings : public IHostSettings {
public:
    void setConfig(u32 key, u32 value) {
        const std::scoped_lock lock(m_lock);
        m_config[key] = value;
    }

    // The default serves only a key that was never set; a key set to 0 gives 0.
    u32 getConfig(u32 key, u32 defaultValue) override {
        const std::scoped_lock lock(m_lock);
        const auto found = m_config.find(key);
        return found != m_config.end() ? found->second : defaultValue;
    }

    i32 getPresetCodeRateLevel() override { return m_presetCodeRateLevel; }
    void setPresetCodeRateLevel(i32 level) override { m_presetCodeRateLevel = level; }
    u32 getMinBitrate() override { return m_minBitrate; }
    // The fallback is ignored, so the answer is 0 until a test sets the field.
    u32 getMaxBitrate(u32 /*fallback*/) override { return m_maxBitrate; }
    u32 getCurrentBitrate() override { return m_currentBitrate; }
    u32 getMinAudioBufferMs() override { return m_minAudioBufferMs; }
    u32 getAudioQuality() override { return m_audioQuality; }
    u32 getMinVideoBufferMs() override { return m_minVideoBufferMs; }
    bool isBitrateControlEnabled() override { return m_bitrateControl; }
    bool isAutoSubscribe() override { return m_autoSubscribe; }
    bool isLowLatencyService() override { return m_lowLatencyService; }
    bool isMultiLinkEnabled() override { return m_multiLink; }

    std::atomic<i32> m_presetCodeRateLevel{kNoCodeRateLevel};
    std::atomic<u32> m_minBitrate{0};
    std::atomic<u32> m_maxBitrate{0};
    std::atomic<u32> m_currentBitrate{0};
    std::atomic<u32> m_minAudioBufferMs{0};
    std::atomic<u32> m_audioQuality{kNoAudioQuality};
    std::atomic<u32> m_minVideoBufferMs{0};
    std::atomic<bool> m_bitrateControl{false};
    std::atomic<bool> m_autoSubscribe{false};
    std::atomic<bool> m_lowLatencyService{false};
    std::atomic<bool> m_multiLink{false};

private:
    // Guards the map alone.
    std::mutex m_lock;
    std::map<u32, u32> m_config;
};

}  // namespace VXMediaTrans::standin
