/*
 * Turns the metadata of one published stream into a config for each channel it is offered on,
 * packed into a string under the channel's id. The channels come either from the host's
 * description of the app or from the servers' transcoding entries, never from both. Both ways end
 * in addChannel(), which also extends the log text. They work on copies, so the caller's metadata
 * stays as it was.
 */
#include "video/uplink/channel_configs.h"

#include "core/state/channel_meta_data_manager.h"
#include "foundation/map_lookup.h"
#include "foundation/media_rates.h"
#include "protocol/wire/pack.h"
#include "video/link/video_proxy_config.h"

namespace VXMediaTrans {
namespace {

/// Values of MetaDataKey::kTranscoded.
enum ChannelKind : u32 { kOriginal = 0, kTranscoding = 1, kCopy = 2 };

/// Hosts' keys: whether to transcode at all, and a bit for each line that is wanted.
constexpr u8 kTranscodeSwitch = 105;
// Line n owns bit n - 1. A mask of 0 counts as not given and leaves the choice to the proxy
// config.
constexpr u8 kLineMask = 111;

// A channel id that comes twice keeps the later config, though the description then names it
// twice.
void addChannel(ChannelConfigs& configs, u64 channelId, const MetaData& metaData) {
    configs.m_byChannelId[channelId][kChannelMetaDataItem] =
        packToString(toChannelMetaData(metaData));
    configs.m_description += std::to_string(channelId) + ' ';
}

// Takes the metadata by value so that the kind is set on a copy.
MetaData withKind(MetaData metaData, ChannelKind kind) {
    metaData[MetaDataKey::kTranscoded] = kind;
    return metaData;
}

// Transcodings are fetched before the copies are handled, because a copy takes its figures from
// its source channel.
ChannelConfigs byAppConfig(const ChannelMetaDataManager& channels, u32 appId,
                           const MetaData& stream) {
    ChannelConfigs configs;
    const u32 originalId = channels.getOrigChannelId(appId);
    if (originalId != ChannelMetaDataManager::kNoChannel) {
        configs.m_description += "orig: ";
        addChannel(configs, originalId, withKind(stream, kOriginal));
    }
    configs.m_description += "trans: ";
    const ChannelMetaDataManager::Channels transcodings = channels.getTransChannels(appId);
    for (const auto& [channelId, metaData] : transcodings) {
        addChannel(configs, channelId, withKind(metaData, kTranscoding));
    }
    configs.m_description += "copy: ";
    for (const auto& [channelId, own] : channels.getCopyChannels(appId)) {
        const u32 sourceId = valueOr(own, MetaDataKey::kCopyOfChannel);
        const MetaData* source = findValue(transcodings, sourceId);
        // The original is not among the transcodings, so a copy of it draws on the published
        // stream itself.
        if (source == nullptr && sourceId == originalId) {
            source = &stream;
        }
        if (source == nullptr) {
            // Without a known source there are no figures to offer, so the copy is left out of the
            // configs and of the description.
            continue;
        }
        // Takes over only the keys from kBitRate to kSameAsOriginal, both included. This relies on
        // the numeric order of the keys: a new key placed between them is copied as well.
        MetaData copy = withKind({source->lower_bound(MetaDataKey::kBitRate),
                                  source->upper_bound(MetaDataKey::kSameAsOriginal)},
                                 kCopy);
        copy[MetaDataKey::kCopyOfChannel] = sourceId;
        // merge() does not overwrite, so where a key is already present, the value set above wins
        // over the channel's own extra.
        copy.merge(extraMetaDataOf(own));
        addChannel(configs, channelId, copy);
    }
    configs.m_description += "] app config";
    return configs;
}

// An entry with rate 0 stands for the stream without transcoding and is selected whatever the
// switch says. For the others the switch comes first, then the mask, then the video type.
bool isChannelLineSelected(u32 line, const TranscodeEntry& entry, const MetaData& stream,
                           const VideoProxyConfig& config) {
    if (entry.m_transCodeRate == 0) {
        return true;
    }
    if (valueOr(stream, kTranscodeSwitch) == 0) {
        return false;
    }
    const u32 mask = valueOr(stream, kLineMask);
    if (mask == 0) {
        return config.isPublishLineKey(entry.m_videoType);
    }
    return line - 1 < 32 && (mask >> (line - 1) & 1) != 0;
}

void makeChannelMetaData(const TranscodeEntry& entry, MetaData& metaData) {
    if (entry.m_transCodeRate == 0) {
        return;
    }
    // The entry's rate is in thousands: 1200 becomes 1200000 under each of the five keys.
    const u32 bitrate = entry.m_transCodeRate * 1000;
    for (const u8 key :
         {MetaDataKey::kBitRate, MetaDataKey::kCurrentBitRate, MetaDataKey::kMaxBitRate,
          MetaDataKey::kTotalBitRate, MetaDataKey::kCodeRate}) {
        metaData[key] = bitrate;
    }
    u32& frameRate = metaData[MetaDataKey::kFrameRate];
    frameRate = minIfSet(frameRate, entry.m_maxFrameRate);
    metaData[MetaDataKey::kEncodeType] = 1;
    metaData[MetaDataKey::kTranscoded] = kTranscoding;
    metaData[MetaDataKey::kSameAsOriginal] = entry.m_sameAsOriginal != 0 ? 1 : 0;
    u32& resolution = metaData[MetaDataKey::kResolution];
    // A resolution packs two 16-bit halves into one number: 0x050002D0 is 1280 and 720. An entry
    // marked as same as the original has its own value taken unscaled.
    resolution =
        entry.m_sameAsOriginal != 0
            ? entry.m_resolution
            : scaleResolution(resolution >> 16, resolution & 0xFFFF, entry.m_resolution >> 16,
                              entry.m_resolution & 0xFFFF, /*forced=*/false, bitrate,
                              /*keepSmaller=*/entry.m_crop != 0);
}

// The stream is taken by value because the loop rewrites it. A line that is not selected leaves it
// untouched for the next.
ChannelConfigs byServerConfig(const ChannelMetaDataManager& channels, u32 appId, MetaData stream,
                              const VideoProxyConfig& config) {
    ChannelConfigs configs;
    // Each line starts from what the one before has made of the stream.
    for (const auto& [line, entry] : channels.getAppMetaDatas(appId)) {
        if (isChannelLineSelected(line, entry, stream, config)) {
            makeChannelMetaData(entry, stream);
            addChannel(configs, entry.m_channelId, stream);
        }
    }
    configs.m_description += "] server config";
    return configs;
}

}  // namespace

ChannelMetaData toChannelMetaData(const MetaData& metaData) {
    ChannelMetaData wire;
    wire.m_metaData.insert(metaData.begin(), metaData.end());
    return wire;
}

ChannelConfigs getChannelConfigs(const ChannelMetaDataManager& channels, u32 appId,
                                 const MetaData& stream, const VideoProxyConfig& config) {
    // The choice rests on the presence of an app config alone: one that yields no channels does
    // not fall back to the servers' entries.
    return channels.hasAppConfig(appId) ? byAppConfig(channels, appId, stream)
                                        : byServerConfig(channels, appId, stream, config);
}

}  // namespace VXMediaTrans
