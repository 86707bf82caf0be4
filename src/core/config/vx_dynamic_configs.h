#pragma once

#include <array>
#include <atomic>
#include <map>
#include <string>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The dynamic values that the module reads.
enum class DynamicConfigKey : u32 {
    kUsePullModeLowLatency,
    kUseExtraLowLatency,
    kMediaFecSwitchMask,
    kMaxJitterMinGateInLowlatency,
    kSignalStreamResendTime,
    kSignalStreamMinUpLink,
    kSignalStreamMaxUpLink,
    kCount,
};

/// Named numbers from the JSON text that the host passes as "transDynamicConfigs": an array of
/// objects. Values accumulate over requests.
///
/// Written on the transport thread; other threads read only the cached known values.
class VxDynamicConfigs {
public:
    VxDynamicConfigs();
    ~VxDynamicConfigs();

    void setConfigs(const std::map<std::string, std::string>& hostParams);
    /// True when the value is new or changed. Readers see it after the next setConfigs().
    bool setConfig(const std::string& name, u64 value);
    u64 getValue(DynamicConfigKey key, u64 defaultValue) const;

private:
    static constexpr u64 kUnset = ~u64{0};

    void parseTransConfig(const std::string& json);
    void refreshCache();

    std::map<std::string, u64> m_values;
    std::array<std::atomic<u64>, static_cast<size_t>(DynamicConfigKey::kCount)> m_cache;
};

/// The dynamic values by name, with their defaults, for any thread.
class VxDynamicConfigsWrapper {
public:
    /// Masks of isMediaFecSwitchOn().
    static constexpr u32 kAudioUplinkFec = 1;
    static constexpr u32 kAudioDownlinkFec = 2;

    VxDynamicConfigsWrapper() = delete;

    static bool usePullModeLowLatency();
    static bool useExtraLowLatency();
    static bool isMediaFecSwitchOn(u32 mask);
    static u32 getMaxJitterMinGateInLowlatency();
    static u32 getSignalStreamResendTime();
    static u32 getSignalStreamMinUpLink();
    static u32 getSignalStreamMaxUpLink();
};

}  // namespace VXMediaTrans
