#pragma once

// Work that the servers do with a published stream: recording, RTMP relay, cloud tasks, CDN lines.

#include <map>
#include <set>
#include <string>

#include "protocol/wire/message.h"

namespace VXMediaTrans {

struct PStartServerRecord : Message<PStartServerRecord> {
    static constexpr u32 kUri = makeUri(10503, ServerType::kMediaProxy);

    u64 m_uid = 0;
    u32 m_topSid = 0;
    u32 m_subSid = 0;
    u32 m_appId = 0;
    std::string m_programId;
    u32 m_reserved1 = 0;
    u16 m_reserved2 = 0;
    u16 m_reserved3 = 1;
    std::string m_reservedText;
    std::set<u64> m_uids;
    std::string m_taskId;
    u8 m_recordFlag = 0;
    u32 m_videoType = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_topSid, self.m_subSid, self.m_appId, self.m_programId,
           self.m_reserved1, self.m_reserved2, self.m_reserved3, self.m_reservedText, self.m_uids,
           self.m_taskId, self.m_recordFlag, self.m_videoType);
    }
};

struct PStopServerRecord : Message<PStopServerRecord> {
    static constexpr u32 kUri = makeUri(10504, ServerType::kMediaProxy);

    u64 m_uid = 0;
    u64 m_topSid = 0;
    u64 m_subSid = 0;
    u32 m_appId = 0;
    std::string m_programId;
    std::string m_taskId;
    u32 m_channelId = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_topSid, self.m_subSid, self.m_appId, self.m_programId, self.m_taskId,
           self.m_channelId);
    }
};

struct PGetRecordIdRes : Message<PGetRecordIdRes> {
    static constexpr u32 kUri = makeUri(11503, ServerType::kMediaProxy);

    std::string m_businessId;
    std::string m_programId;
    std::string m_taskId;
    u64 m_reserved1 = 0;
    u64 m_reserved2 = 0;
    u8 m_reserved3 = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_businessId, self.m_programId, self.m_taskId, self.m_reserved1, self.m_reserved2,
           self.m_reserved3);
    }
};

/// Starts or stops the relay of the stream to RTMP servers.
struct PNotifyRtmpStream : Message<PNotifyRtmpStream> {
    static constexpr u32 kUri = makeUri(81010, ServerType::kMediaProxy);

    u64 m_uid = 0;
    u32 m_appId = 0;
    u32 m_topSid = 0;
    u32 m_subSid = 0;
    u32 m_start = 0;
    std::map<std::string, std::string> m_rtmpParams;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_appId, self.m_topSid, self.m_subSid, self.m_start, self.m_rtmpParams);
    }
};

struct PNotifyRtmpStreamRes : Message<PNotifyRtmpStreamRes> {
    static constexpr u32 kUri = makeUri(81011, ServerType::kMediaProxy);

    u64 m_uid = 0;
    u32 m_appId = 0;
    u32 m_topSid = 0;
    u32 m_subSid = 0;
    u16 m_status = 0;
    std::map<std::string, u32> m_values;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_appId, self.m_topSid, self.m_subSid, self.m_status, self.m_values);
    }
};

struct PCloudStreamTaskModify : Message<PCloudStreamTaskModify> {
    static constexpr u32 kUri = makeUri(30117, ServerType::kMediaProxy);

    u32 m_appId = 0;
    std::string m_streamName;
    u32 m_version = 0;
    u32 m_time = 0;  ///< Of the request; the answer echoes it.
    std::map<std::string, std::string> m_params;

    static void fields(auto& io, auto& self) {
        io(self.m_appId, self.m_streamName, self.m_version, self.m_time, self.m_params);
    }
};

struct PCloudStreamTaskModifyRes : PCloudStreamTaskModify {
    static constexpr u32 kUri = makeUri(30118, ServerType::kMediaProxy);
};

/// Only counted. What a client sends under this uri has another layout.
struct PCdnSwitchUrl : Message<PCdnSwitchUrl> {
    static constexpr u32 kUri = makeUri(81022, ServerType::kMediaProxy);

    u64 m_reserved1 = 0;
    u32 m_reserved2 = 0;
    std::string m_reservedText;
    u32 m_reserved3 = 0;
    std::map<u64, std::map<u8, std::string>> m_urls;

    static void fields(auto& io, auto& self) {
        io(self.m_reserved1, self.m_reserved2, self.m_reservedText, self.m_reserved3, self.m_urls);
    }
};

/// Only counted.
struct PCdnNotifyUrl : Message<PCdnNotifyUrl, PCdnSwitchUrl> {
    static constexpr u32 kUri = makeUri(81019, ServerType::kMediaProxy);

    std::map<u64, std::map<u16, u32>> m_params;

    static void fields(auto& io, auto& self) {
        PCdnSwitchUrl::fields(io, self);
        io(self.m_params);
    }
};

}  // namespace VXMediaTrans
