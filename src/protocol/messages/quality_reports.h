#pragma once

// What the module tells the statistics servers about the quality of playing and publishing.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/wire/message.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

/// How far the login at one port of a proxy came.
struct ProxyPortStatus {
    static constexpr u32 kNotTried = 101;
    static constexpr u32 kConnecting = 102;
    static constexpr u32 kConnected = 103;
    static constexpr u32 kLoginSent = 104;

    u32 m_status = kNotTried;
    u32 m_error = 0;

    static void fields(auto& io, auto& self) { io(self.m_status, self.m_error); }
};

struct ProxyStatus {
    std::map<u16, ProxyPortStatus> m_tcpPorts;
    std::set<u16> m_udpPorts;

    static void fields(auto& io, auto& self) { io(self.m_tcpPorts, self.m_udpPorts); }
};

/// How long it took from the join to the first sound, stage by stage.
struct PFirstAudioStatics : Message<PFirstAudioStatics> {
    static constexpr u32 kUri = makeUri(13610, ServerType::kStatistics);

    u64 m_uid = 0;
    u32 m_repSeq = 0;
    StreamGroupId m_streamGroupId;
    std::map<u32, u32> m_clientKeys;
    std::map<u32, ProxyStatus> m_proxyStatus;  ///< By ip.
    std::map<u32, u32> m_resultKeys;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_repSeq, self.m_streamGroupId, self.m_clientKeys, self.m_proxyStatus,
           self.m_resultKeys);
    }
};

/// The same for the first picture.
struct PFirstVideoStatics : Message<PFirstVideoStatics, PFirstAudioStatics> {
    static constexpr u32 kUri = makeUri(13612, ServerType::kStatistics);

    std::map<u32, u32> m_videoKeys;

    static void fields(auto& io, auto& self) {
        PFirstAudioStatics::fields(io, self);
        io(self.m_videoKeys);
    }
};

struct VideoQualityBody {
    std::map<u32, u32> m_primaryMetrics;
    std::map<u32, u32> m_secondaryMetrics;
    std::string m_clientText;

    static void fields(auto& io, auto& self) {
        io(self.m_primaryMetrics, self.m_secondaryMetrics);
        io.longString(self.m_clientText);
    }
};

/// Twenty seconds of one watched or published stream.
struct PVideoQualityStatistics : Message<PVideoQualityStatistics> {
    static constexpr u32 kUri = makeUri(10124, ServerType::kMediaProxy);

    u64 m_uid = 0;  ///< The publisher.
    bool m_isP2P = false;
    StreamGroupId m_sgid;  ///< All zero in a viewer's report.
    VideoQualityBody m_body;
    std::map<u32, u32> m_extMap;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_isP2P, self.m_sgid, self.m_body, self.m_extMap);
    }
};

/// How long each stage of opening a CDN stream took.
struct PVideoStageStatics : Message<PVideoStageStatics> {
    static constexpr u32 kUri = makeUri(90, ServerType::kMediaProxy);

    u64 m_uid = 0;
    u32 m_lineIndex = 0;
    std::map<u32, u32> m_stages;

    static void fields(auto& io, auto& self) { io(self.m_uid, self.m_lineIndex, self.m_stages); }
};

/// One named metric.
struct StaticsViaSigItem {
    u32 m_flag = 0;
    u32 m_aux = 0;
    u32 m_kind = 0;
    u64 m_time = 0;
    u64 m_value = 0;  ///< In hundredths.
    u64 m_reserved1 = 0;
    u64 m_reserved2 = 0;
    u64 m_reserved3 = 0;
    u64 m_reserved4 = 0;
    std::string m_name;
    std::string m_text;
    std::map<std::string, std::string> m_dims;

    static void fields(auto& io, auto& self) {
        io(self.m_flag, self.m_aux, self.m_kind, self.m_time, self.m_value, self.m_reserved1,
           self.m_reserved2, self.m_reserved3, self.m_reserved4);
        io.longString(self.m_name);
        io.longString(self.m_text);
        io(self.m_dims);
    }
};

/// Metrics that travel through the host's signal channel.
struct PStaticsViaSig : Message<PStaticsViaSig> {
    static constexpr u32 kUri = makeUri(61001, ServerType::kMediaProxy);

    u32 m_platform = 0;
    std::string m_text1;
    std::string m_text2;
    std::vector<StaticsViaSigItem> m_items;

    static void fields(auto& io, auto& self) {
        io(self.m_platform);
        io.longString(self.m_text1);
        io.longString(self.m_text2);
        io(self.m_items);
    }
};

}  // namespace VXMediaTrans
