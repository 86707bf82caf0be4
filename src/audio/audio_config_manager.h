#pragma once

#include <map>

#include <vxmediatrans/types.h>

#include "audio/audio_server_config.h"

namespace VXMediaTrans {

class AudioManager;
struct PSetMediaParam;
struct PSetMultiResendParams;
struct PStreamKeyValues;

/// Applies the parameters that the proxies push: it keeps the settings and passes on what belongs
/// to the uploaders, the links and the receivers. The messages arrive on the transport thread.
class AudioConfigManager {
public:
    explicit AudioConfigManager(AudioManager& audio) : m_audio(audio) {}

    const AudioServerConfig& getServerConfig() const { return m_config; }
    bool isNormalLatency() const;
    void logSwitchParams(u32 tick) const;

    void onQVSSetMediaParam(const PSetMediaParam& message);
    void onWQSetMediaParam(const PSetMediaParam& message);
    void onMergeLinkSetMediaParam(const PSetMediaParam& message);
    void onSetMultiResendParams(const PSetMultiResendParams& message);
    void onMediaRsFecControl(const PStreamKeyValues& control);

private:
    using Params = std::map<u16, u32>;

    // `source` names the message's handler in the log.
    void applyUplinkKeys(const Params& params, const char* source);
    void applyFrameKeys(const Params& params, const char* source);
    void applyPlayKey(const Params& params);
    void applyBigDataKeys(const Params& params, u16 switchKey, u16 intervalKey);
    void applyMultiResendKeys(const Params& params, bool isMergeLink);
    void applyMultiResendParams(const PSetMultiResendParams& message);
    void setEncodeQuality(bool high);

    AudioManager& m_audio;
    AudioServerConfig m_config;
};

}  // namespace VXMediaTrans
