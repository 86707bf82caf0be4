#pragma once

// Configuration of apps and streams, as it passes between the media proxy and its clients.

#include <map>
#include <string>
#include <vector>

#include "protocol/wire/message.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

/// The server's video configuration of an app.
struct PVideoConfig : Message<PVideoConfig> {
    static constexpr u32 kUri = makeUri(10037, ServerType::kMediaProxy);

    /// A codec type below this is an audio one.
    static constexpr u32 kFirstVideoCodecType = 400;

    u32 m_appId = 0;
    std::map<u16, u32> m_config;
    u32 m_streamCodecType = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_appId, self.m_config, self.m_streamCodecType);
    }
};

/// Values of one stream. As a message of its own it configures the stream's Reed-Solomon FEC.
struct PStreamKeyValues : Message<PStreamKeyValues> {
    static constexpr u32 kUri = makeUri(81021, ServerType::kMediaProxy);

    StreamGroupId m_streamGroupId;
    std::map<u16, u32> m_values;

    static void fields(auto& io, auto& self) { io(self.m_streamGroupId, self.m_values); }
};

struct PCommonNotify : Message<PCommonNotify> {
    static constexpr u32 kUri = makeUri(10461, ServerType::kMediaProxy);

    std::vector<PStreamKeyValues> m_items;

    static void fields(auto& io, auto& self) { io(self.m_items); }
};

struct PStreamStatus : Message<PStreamStatus> {
    static constexpr u32 kUri = makeUri(22076, ServerType::kMediaProxy);

    std::string m_broadcastGroup;
    std::map<u64, std::map<u16, u32>> m_statuses;  ///< By stream id.

    static void fields(auto& io, auto& self) {
        io(self.m_broadcastGroup);
        io.merging(self.m_statuses);
    }
};

/// The meta data of a channel: bitrate, resolution, frame rate and the like.
struct ChannelMetaData : Message<ChannelMetaData> {
    u8 m_reserved = 0;
    std::map<u16, u32> m_metaData;

    static void fields(auto& io, auto& self) { io(self.m_reserved, self.m_metaData); }
};

/// A channel's configuration items, each a byte string.
using ChannelConfig = std::map<u32, std::string>;

/// The item of a ChannelConfig that holds a marshalled ChannelMetaData.
inline constexpr u32 kChannelMetaDataItem = 800005;

/// A publisher's stream with its channels.
struct PSpeakerStreamConfig : Message<PSpeakerStreamConfig> {
    static constexpr u32 kUri = makeUri(22065, ServerType::kMediaProxy);

    u64 m_uid = 0;
    u64 m_subSid = 0;
    u32 m_appId = 0;
    u32 m_publishId = 0;
    u64 m_streamId = 0;
    std::map<u64, ChannelConfig> m_channelConfigs;  ///< By channel id.
    ChannelMetaData m_metaData;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_subSid, self.m_appId, self.m_publishId, self.m_streamId,
           self.m_channelConfigs, self.m_metaData);
    }
};

struct PSpeakerStreamConfigRes : Message<PSpeakerStreamConfigRes> {
    static constexpr u32 kUri = makeUri(22068, ServerType::kMediaProxy);

    u32 m_topSid = 0;
    u32 m_subSid = 0;
    u32 m_appId = 0;
    u32 m_publishId = 0;
    u64 m_streamId = 0;
    u32 m_status = 0xFFFFFFFF;  ///< 200 accepts the stream.
    u8 m_auth = 255;

    static void fields(auto& io, auto& self) {
        io(self.m_topSid, self.m_subSid, self.m_appId, self.m_publishId, self.m_streamId,
           self.m_status);
        io.trailingOr(self.m_auth, 0);
    }
};

/// Viewers get each publisher's configuration in the form in which it was sent.
using AudienceStreamEntry = PSpeakerStreamConfig;

/// The state of a channel that the server generates.
struct AudienceStreamFlag {
    u8 m_reserved1 = 0;
    bool m_videoAlive = false;
    u32 m_reserved2 = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_reserved1, self.m_videoAlive, self.m_reserved2);
    }
};

struct PAudienceStreamConfig : Message<PAudienceStreamConfig> {
    static constexpr u32 kUri = makeUri(22066, ServerType::kMediaProxy);

    std::map<u64, AudienceStreamEntry> m_streams;  ///< By stream id.
    /// By three packed u32, the last the channel id.
    std::map<std::string, AudienceStreamFlag> m_flags;
    u8 m_enabled = 1;

    static void fields(auto& io, auto& self) {
        io(self.m_streams, self.m_flags);
        io.trailing(self.m_enabled);
    }
};

struct MultiVideoItem {
    u32 m_videoType = 0;
    u32 m_codeRate = 0;
    u16 m_reserved1 = 0;
    u16 m_cropFlag = 0;
    u16 m_reserved2 = 0;
    u16 m_reserved3 = 0;
    u32 m_orgVideoType = 0;
    u32 m_reserved4 = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_videoType, self.m_codeRate, self.m_reserved1, self.m_cropFlag, self.m_reserved2,
           self.m_reserved3, self.m_orgVideoType, self.m_reserved4);
    }
};

/// The code rates in which the server offers an app's video.
struct PNotifyMultiVideo : Message<PNotifyMultiVideo> {
    static constexpr u32 kUri = makeUri(10728, ServerType::kMediaProxy);

    u32 m_reserved = 0;
    u32 m_appId = 0;
    std::vector<MultiVideoItem> m_items;

    static void fields(auto& io, auto& self) { io(self.m_reserved, self.m_appId, self.m_items); }
};

}  // namespace VXMediaTrans
