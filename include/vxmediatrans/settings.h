#pragma once

#include <map>
#include <string>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The keys of IHostSettings::getConfig. Each is 0 by default.
namespace SettingKey {
inline constexpr u32 kRenumberFramesOnSend = 61;  ///< 1: dropped frames leave no gap in the ids.
inline constexpr u32 kDisableFlowControl = 62;    ///< 1: the proxy cannot switch flow control on.
inline constexpr u32 kAudioKeyFlagControl = 318;  ///< Non-zero: audio frames' key flags count.
inline constexpr u32 kAudioTransportMode = 404;   ///< 2: proxy-set audio resends. 3: pull play.
inline constexpr u32 kDetailedReports = 407;      ///< Non-zero: metrics come as named reports.
inline constexpr u32 kThreadReport = 408;         ///< Non-zero: report the threads every 10 s.
}  // namespace SettingKey

/// The host's settings, each with a neutral default. They are read when needed, from any thread of
/// the module, under the rules of ITransModCallback.
class IHostSettings {
public:
    /// getAudioQuality: the proxy chooses.
    static constexpr u32 kNoAudioQuality = 3;
    /// getPresetCodeRateLevel: the viewer has chosen none.
    static constexpr i32 kNoCodeRateLevel = -1;

    virtual ~IHostSettings() = default;

    /// Meta data that a published stream's notices carry to its viewers.
    virtual void getExtraMetaData(std::map<u8, u32>& /*metaData*/) {}

    /// Data that a published stream's periodic broadcast carries to its viewers.
    virtual void getExtraBroadcastData(std::map<u32, u32>& /*numbers*/,
                                       std::map<u32, std::string>& /*texts*/) {}

    /// The code-rate level to ask for with the next proxy list. The module resets it, and the code
    /// rate that goes with it, once it has been read.
    virtual i32 getPresetCodeRateLevel() { return kNoCodeRateLevel; }
    virtual void setPresetCodeRateLevel(i32 /*level*/) {}

    /// A setting by its SettingKey.
    virtual u32 getConfig(u32 /*key*/, u32 defaultValue) { return defaultValue; }

    virtual void setPresetCodeRate(u32 /*codeRate*/) {}

    /// \name The network emulator, which is compiled as a pass-through
    /// @{
    virtual u32 getDownlinkLossPerMille() { return 0; }
    virtual u32 getDownlinkJitterMinMs() { return 0; }
    virtual u32 getDownlinkJitterMaxMs() { return 0; }
    virtual u32 getDownlinkBurstLossPerMille() { return 0; }
    virtual u32 getDownlinkBurstJitterMinMs() { return 0; }
    virtual u32 getDownlinkBurstJitterMaxMs() { return 0; }
    virtual u32 getDownlinkLimitBps() { return 0; }
    virtual u32 getUplinkLossPerMille() { return 0; }
    virtual u32 getUplinkJitterMinMs() { return 0; }
    virtual u32 getUplinkJitterMaxMs() { return 0; }
    virtual u32 getUplinkBurstLossPerMille() { return 0; }
    virtual u32 getUplinkBurstJitterMinMs() { return 0; }
    virtual u32 getUplinkBurstJitterMaxMs() { return 0; }
    virtual u32 getUplinkLimitBps() { return 0; }
    virtual u32 getBurstCycleMs() { return 0; }
    virtual u32 getBurstPeriodMs() { return 0; }
    /// @}

    /// The kind of application, as logins and reports name it.
    virtual u32 getAppType() { return 0; }

    /// The range within which the encoder's bitrate may be steered, and where it stands, in bit/s.
    /// 0 leaves each to the module.
    virtual u32 getMinBitrate() { return 0; }
    virtual u32 getMaxBitrate(u32 /*fallback*/) { return 0; }
    virtual u32 getCurrentBitrate() { return 0; }

    /// The value that a published stream's meta data carries under keys 9 and 10.
    virtual u32 getPublishMetaValue() { return 0; }

    /// The least audio to buffer before playing, in milliseconds.
    virtual u32 getMinAudioBufferMs() { return 0; }

    /// The audio encoder's quality, 0 to 2, when the application insists on one.
    virtual u32 getAudioQuality() { return kNoAudioQuality; }

    /// The least video to buffer before playing, in milliseconds.
    virtual u32 getMinVideoBufferMs() { return 0; }

    /// The encoder's configured bitrate, for the log.
    virtual u32 getEncodeBitrate(u32 defaultValue) { return defaultValue; }

    /// Whether the module steers the encoder's bitrate by loss and round-trip time.
    virtual bool isBitrateControlEnabled() { return false; }

    virtual bool isDownlinkEmulated() { return false; }
    virtual bool isUplinkEmulated() { return false; }

    /// Whether the hardware decoder has crashed before, for the quality reports.
    virtual bool hasHardwareDecoderCrashed() { return false; }

    /// The host's flag in a proxy login.
    virtual bool getLoginFlag() { return false; }

    /// Whether the proxy may send a stream before the host has subscribed to it.
    virtual bool isAutoSubscribe() { return false; }

    /// Whether the user has the low-latency service.
    virtual bool isLowLatencyService() { return false; }

    /// Whether to publish over a second, wireless, link as well.
    virtual bool isMultiLinkEnabled() { return false; }
};

}  // namespace VXMediaTrans
