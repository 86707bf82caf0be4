/*
 * Turns the server's stream configuration into a table of streams and channels, tells the host
 * when that table changes, and finds a channel by its code rate. Each message is built into a
 * whole new table and compared with the stored one, so a repeated message ends there without an
 * event. Lookups read only the stored table.
 */
#include "core/state/audience_stream_config.h"

#include "core/state/channel_meta_data_manager.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/text/text_utils.h"
#include "protocol/messages/stream_config.h"

namespace VXMediaTrans {

namespace {

// Needs the stream's m_uid and m_appId to be set already, as they are part of the flag's key. A
// channel without a flag counts as not ready, as does one whose video is not alive.
bool isTranscodeReady(const PAudienceStreamConfig& message, const AudienceStreamInfo& stream,
                      u32 channelId) {
    const AudienceStreamFlag* generated =
        findValue(message.m_flags, packKey3(stream.m_uid, stream.m_appId, channelId));
    if (generated == nullptr) {
        logMessage(kLogInfo, "%s %u server fail to tranCode in serverGen %u, channelId %u",
                   LogTag::kStreamConfig, stream.m_appId, static_cast<u32>(message.m_flags.size()),
                   channelId);
        return false;
    }
    if (!generated->m_videoAlive) {
        logMessage(kLogInfo, "%s %u no vide alive, channelId %u", LogTag::kStreamConfig,
                   stream.m_appId, channelId);
    }
    return generated->m_videoAlive;
}

AudienceStreamInfo describeStream(const PAudienceStreamConfig& message,
                                  const AudienceStreamEntry& entry) {
    AudienceStreamInfo stream;
    stream.m_uid = static_cast<u32>(entry.m_uid);
    stream.m_subSid = static_cast<u32>(entry.m_subSid);
    stream.m_appId = entry.m_appId;
    for (const auto& [wideChannelId, config] : entry.m_channelConfigs) {
        const auto channelId = static_cast<u32>(wideChannelId);
        AudienceStreamInfo::Channel& channel = stream.m_channels[channelId];
        channel.m_transcodeReady = isTranscodeReady(message, stream, channelId);
        channel.m_metaData = ChannelMetaDataManager::getMetaDataByConfig(config);
    }
    return stream;
}

// A channel not marked as transcoded has rate 0, whatever bit rate it announces. A transcoded one
// without a bit rate gives kMetaDataUnset, so it can't pass for the original.
u32 codeRateOf(const AudienceStreamInfo::Channel& channel) {
    const bool transcoded = valueOr(channel.m_metaData, MetaDataKey::kTranscoded) != 0;
    return transcoded ? valueOr(channel.m_metaData, MetaDataKey::kBitRate, kMetaDataUnset) : 0;
}

}  // namespace

void AudienceStreamConfig::onAudienceStreamConfig(const PAudienceStreamConfig& message) {
    AudienceStreamConfigEvent event;
    for (const auto& [streamId, entry] : message.m_streams) {
        // Keyed by uid and publish id, not by the message's stream id: uid 7 with publish id 3
        // gives 0x700000003.
        event.m_streams[entry.m_uid << 32 | entry.m_publishId] = describeStream(message, entry);
    }
    if (event.m_streams == m_streams) {
        return;
    }
    logMessage(kLogInfo, "%s notify audience stream config, old size %u, new size %u",
               LogTag::kStreamConfig, static_cast<u32>(m_streams.size()),
               static_cast<u32>(event.m_streams.size()));
    // Copied, not moved, because the event delivered next must still carry the streams.
    m_streams = event.m_streams;
    host::deliver(event);
}

// Streams are visited by ascending key, so if several of the app's streams have the rate, the one
// with the lowest key answers. m_transcodeReady plays no part.
u32 AudienceStreamConfig::getChannelIdByCodeRate(u32 appId, u32 codeRate) const {
    for (const auto& [key, stream] : m_streams) {
        if (stream.m_appId != appId) {
            continue;
        }
        for (const auto& [channelId, channel] : stream.m_channels) {
            if (codeRateOf(channel) == codeRate) {
                return channelId;
            }
        }
    }
    return kNoChannel;
}

}  // namespace VXMediaTrans
