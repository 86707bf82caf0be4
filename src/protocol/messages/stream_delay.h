#pragma once

// Where a frame's time went on its way from the publisher, as the servers tell it.

#include <map>
#include <vector>

#include "protocol/wire/message.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

/// The servers' stage stamps of one frame.
struct PVXStreamDelayStatistics : Message<PVXStreamDelayStatistics> {
    static constexpr u32 kUri = makeUri(9130, ServerType::kMediaProxy);

    StreamGroupId m_streamGroupId;
    u32 m_frameId = 0;
    std::map<u8, u32> m_values;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_frameId, self.m_values);
    }
};

struct NetStatisticsItem {
    u64 m_reserved1 = 0;
    u16 m_reserved2 = 0;
    std::map<u8, u32> m_values;

    static void fields(auto& io, auto& self) {
        io(self.m_reserved1, self.m_reserved2, self.m_values);
    }
};

/// The publisher's time quality of one frame: its own item first, then the server's.
struct PControlNetStatistics : Message<PControlNetStatistics> {
    static constexpr u32 kUri = makeUri(9133, ServerType::kMediaProxy);

    StreamGroupId m_streamGroupId;
    u32 m_frameId = 0;
    u16 m_reserved1 = 0;
    u32 m_reserved2 = 0;
    std::vector<NetStatisticsItem> m_items;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_frameId, self.m_reserved1, self.m_reserved2, self.m_items);
    }
};

struct SeiUploaderInfo {
    u64 m_head = 0;
    u8 m_encoderSource = 0;
    u8 m_uploaderType = 0;
    u64 m_stamps[4] = {};

    static void fields(auto& io, auto& self) {
        io(self.m_head, self.m_encoderSource, self.m_uploaderType);
        for (auto& stamp : self.m_stamps) {
            io(stamp);
        }
    }
};

struct SeiServerNode {
    u8 m_valid = 0;
    u64 m_serverId = 0;
    u16 m_index = 0;
    u32 m_delay = 0;
    u32 m_lastPDelay = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_valid, self.m_serverId, self.m_index, self.m_delay, self.m_lastPDelay);
    }
};

struct SeiServerPath {
    u64 m_baseStamp = 0;
    u64 m_lastPStamp = 0;
    std::vector<SeiServerNode> m_nodes;

    static void fields(auto& io, auto& self) {
        io(self.m_baseStamp, self.m_lastPStamp, self.m_nodes);
    }
};

/// Travels inside the video, as a base64 frame in a user-data SEI.
struct PSeiServerDelayInfo : Message<PSeiServerDelayInfo> {
    static constexpr u32 kUri = makeUri(70003, ServerType::kMediaProxy);

    SeiUploaderInfo m_uploader;
    SeiServerPath m_path;

    static void fields(auto& io, auto& self) { io(self.m_uploader, self.m_path); }
};

}  // namespace VXMediaTrans
