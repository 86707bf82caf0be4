#pragma once

#include <map>
#include <mutex>
#include <string>

#include "core/state/meta_data.h"

namespace VXMediaTrans {

/// One form in which the servers offer an app's video.
struct TranscodeEntry {
    u32 m_videoType = 0;
    u32 m_transCodeRate = 0;  ///< kbit/s; 0 is the original.
    u32 m_resolution = 0;
    u8 m_sameAsOriginal = 0;
    u32 m_maxFrameRate = 0;
    u32 m_crop = 0;
    u32 m_channelId = 0;
};

/// The channels in which each app is published: the original, transcodings of it, and copies of
/// either. The host describes them and the publishers announce them. Any thread may call.
class ChannelMetaDataManager {
public:
    /// A channel as the host describes it, in keys of its own, by channel id.
    using HostChannels = std::map<u64, std::map<u16, u32>>;
    using Channels = std::map<u64, MetaData>;
    using TranscodeLevels = std::map<u32, TranscodeEntry>;

    static constexpr u32 kNoChannel = 0xFFFFFFFF;

    /// Replaces all that is known of the app's channels.
    void setChannelMetaData(u32 appId, const HostChannels& channels);
    /// Replaces the transcode levels of all apps by those whose code rate has a channel.
    void parseTranscodeConfig(const std::map<u32, std::map<u32, u32>>& channelByCodeRateByApp,
                              const std::map<u32, TranscodeLevels>& levelsByApp);
    void clear();

    bool hasAppConfig(u32 appId) const;
    u32 getOrigChannelId(u32 appId) const;
    Channels getTransChannels(u32 appId) const;
    Channels getCopyChannels(u32 appId) const;
    TranscodeLevels getAppMetaDatas(u32 appId) const;

    /// Decodes the meta data item of a channel's configuration; empty when it is missing or cut.
    static std::map<u16, u32> getMetaDataByConfig(const std::map<u32, std::string>& config);

private:
    struct AppChannels {
        u32 m_origChannelId = kNoChannel;
        Channels m_transChannels;
        Channels m_copyChannels;
    };

    static AppChannels classify(const HostChannels& channels);

    mutable std::mutex m_mutex;
    std::map<u32, AppChannels> m_apps;  ///< Only apps that have a channel.
    std::map<u32, TranscodeLevels> m_transcodeLevels;
};

}  // namespace VXMediaTrans
