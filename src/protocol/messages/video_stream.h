#pragma once

// Announcing, subscribing to and stopping streams.

#include <map>
#include <set>
#include <string>

#include "protocol/wire/message.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

/// A publisher's stream and its meta data, repeated for as long as it lasts.
struct PNotifyCurrentStream4 : Message<PNotifyCurrentStream4> {
    static constexpr u32 kUri = makeUri(10452, ServerType::kMediaProxy);

    StreamGroupId m_streamGroupId;
    u64 m_uid = 0;
    std::map<u8, u32> m_metaDatasMap;
    std::string m_streamName;
    std::map<std::string, std::string> m_textMap;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_uid, self.m_metaDatasMap);
        io.trailing(self.m_streamName);
        io.trailing(self.m_textMap);
    }
};

struct PStopStream3 : Message<PStopStream3> {
    static constexpr u32 kUri = makeUri(10416, ServerType::kMediaProxy);

    StreamGroupId m_streamGroupId;
    u64 m_uid = 0;

    static void fields(auto& io, auto& self) { io(self.m_streamGroupId, self.m_uid); }
};

struct PSubscribeStream3 : Message<PSubscribeStream3> {
    static constexpr u32 kUri = makeUri(10419, ServerType::kMediaProxy);

    /// A value of m_flags.
    static constexpr u32 kFastAccess = 2;

    std::set<StreamGroupId> m_streamGroupIds;
    u64 m_uid = 0;
    bool m_subscribe = false;  ///< False removes the subscription.
    u32 m_flags = 0;
    u32 m_maxJitterMinGate = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupIds, self.m_uid, self.m_subscribe);
        io.trailingOr(self.m_flags, 1);
        io.trailing(self.m_maxJitterMinGate);
    }
};

struct PSubscribeStreamRes3 : Message<PSubscribeStreamRes3> {
    static constexpr u32 kUri = makeUri(10420, ServerType::kMediaProxy);

    static constexpr u32 kUnknown = 0xFFFFFFFF;

    std::set<StreamGroupId> m_streamGroupIds;
    u64 m_uid = 0;  ///< The publisher.
    bool m_subscribe = false;
    u16 m_resCode = 0;
    u32 m_firstSeq = kUnknown;  ///< The packets that the server holds.
    u32 m_lastSeq = kUnknown;
    u32 m_firstFastStamp = kUnknown;  ///< Capture stamps of the fast-access range.
    u32 m_lastFastStamp = kUnknown;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupIds, self.m_uid, self.m_subscribe, self.m_resCode);
        io.trailing(self.m_firstSeq, self.m_lastSeq);
        io.trailing(self.m_firstFastStamp, self.m_lastFastStamp);
    }
};

/// A speaker's clock against the common time base.
struct PSyncSpeakerTime : Message<PSyncSpeakerTime> {
    static constexpr u32 kUri = makeUri(10448, ServerType::kMediaProxy);

    /// Keys of m_metaData.
    static constexpr u8 kResendJitter = 41;
    static constexpr u8 kVideoAlive = 255;

    StreamGroupId m_streamGroupId;
    u64 m_uid = 0;
    u32 m_localTime = 0;
    u32 m_osTime = 0;
    u32 m_reserved1 = 0;
    std::map<StreamGroupId, u32> m_groupValues;
    u16 m_bitrateKbps = 0;
    u32 m_reserved2 = 0;
    std::map<u8, u32> m_metaData;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_uid, self.m_localTime, self.m_osTime, self.m_reserved1,
           self.m_groupValues);
        io.trailing(self.m_bitrateKbps, self.m_reserved2);
        io.trailing(self.m_metaData);
    }
};

/// The older broadcast, which is only counted.
struct PVideoBroadcast : Message<PVideoBroadcast> {
    static constexpr u32 kUri = makeUri(10438, ServerType::kMediaProxy);

    StreamGroupId m_streamGroupId;
    u64 m_uid = 0;
    std::string m_data;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_uid);
        io.longString(self.m_data);
    }
};

/// Values that a publisher passes to its viewers.
struct PVideoBroadcast4 : Message<PVideoBroadcast4> {
    static constexpr u32 kUri = makeUri(10758, ServerType::kMediaProxy);

    StreamGroupId m_streamGroupId;
    u64 m_uid = 0;
    std::map<u32, u32> m_intDatas;
    std::map<u32, std::string> m_strDatas;

    void clearData() {
        m_intDatas.clear();
        m_strDatas.clear();
    }

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_uid, self.m_intDatas, self.m_strDatas);
    }
};

}  // namespace VXMediaTrans
