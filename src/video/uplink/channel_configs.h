#pragma once

#include <map>
#include <string>

#include "core/state/meta_data.h"
#include "protocol/messages/stream_config.h"

namespace VXMediaTrans {

class ChannelMetaDataManager;
class VideoProxyConfig;

/// The forms in which a published stream is offered.
struct ChannelConfigs {
    std::map<u64, ChannelConfig> m_byChannelId;
    std::string m_description;  ///< For the log.
};

ChannelMetaData toChannelMetaData(const MetaData& metaData);

/// By the host's description of the app's channels, or without one by the servers' transcodings.
ChannelConfigs getChannelConfigs(const ChannelMetaDataManager& channels, u32 appId,
                                 const MetaData& stream, const VideoProxyConfig& config);

}  // namespace VXMediaTrans
