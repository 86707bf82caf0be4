#pragma once

// Finding the best audio proxies: the probes that a proxy orders, and the request for addresses.

#include <set>
#include <string>
#include <vector>

#include "protocol/messages/signal_channel.h"
#include "protocol/wire/message.h"

namespace VXMediaTrans {

/// One proxy to probe.
struct DetectItem {
    u32 m_ip = 0;
    u32 m_groupId = 0;
    std::set<u16> m_ports;

    static void fields(auto& io, auto& self) { io(self.m_ip, self.m_groupId, self.m_ports); }
};

/// The result for one proxy: a pair of counts for each direction, and the round trip.
struct DetectSortedItem {
    u32 m_upB = 0;
    u32 m_upA = 0;
    u32 m_downB = 0;
    u32 m_downA = 0;
    u32 m_rtt = 0;
    u32 m_groupId = 0;
    u32 m_proxyIp = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_upB, self.m_upA, self.m_downB, self.m_downA, self.m_rtt, self.m_groupId,
           self.m_proxyIp);
    }
};

/// An order without arguments: start the detection, or report its results.
struct PDetectStart : Message<PDetectStart> {
    static constexpr u32 kUri = makeUri(8000, ServerType::kMediaProxy);
    static constexpr u32 kQvsUri = makeUri(8000, ServerType::kQvsAudio);
    static constexpr u32 kGetResultListUri = makeUri(8005, ServerType::kMediaProxy);
    static constexpr u32 kQvsGetResultListUri = makeUri(8007, ServerType::kQvsAudio);

    u32 m_version = 1;

    static void fields(auto& io, auto& self) { io(self.m_version); }
};

struct PDetectStartRes : Message<PDetectStartRes> {
    static constexpr u32 kUri = makeUri(8001, ServerType::kMediaProxy);

    u32 m_version = 2;
    u64 m_uid = 0;
    u32 m_sid = 0;
    std::vector<DetectItem> m_cachedItems;
    u32 m_tm = 0;  ///< The stamp of the last detection.

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_uid, self.m_sid, self.m_cachedItems, self.m_tm);
    }
};

struct PQVSDetectStartRes : Message<PQVSDetectStartRes> {
    static constexpr u32 kUri = makeUri(8001, ServerType::kQvsAudio);

    u32 m_version = 2;
    u32 m_appId = 0;
    u32 m_sid = 0;
    u64 m_uid = 0;
    std::vector<DetectItem> m_cachedItems;
    u32 m_tm = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_appId, self.m_sid, self.m_uid, self.m_cachedItems, self.m_tm);
    }
};

struct PDetectList : Message<PDetectList> {
    static constexpr u32 kUri = makeUri(8002, ServerType::kMediaProxy);

    u32 m_version = 1;
    u64 m_uid = 0;
    std::vector<DetectItem> m_items;

    static void fields(auto& io, auto& self) { io(self.m_version, self.m_uid, self.m_items); }
};

struct PQVSDetectList : Message<PQVSDetectList> {
    static constexpr u32 kUri = makeUri(8002, ServerType::kQvsAudio);

    u32 m_version = 1;
    u32 m_appId = 0;
    u64 m_uid = 0;
    std::vector<DetectItem> m_items;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_appId, self.m_uid, self.m_items);
    }
};

struct PDetectPing : Message<PDetectPing> {
    static constexpr u32 kUri = makeUri(8003, ServerType::kMediaProxy);

    u32 m_version = 1;
    u32 m_seq = 0;
    u32 m_stamp = 0;
    u16 m_port = 0;
    std::string m_padding;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_seq, self.m_stamp, self.m_port, self.m_padding);
    }
};

struct PQVSDetectPing : PDetectPing {
    static constexpr u32 kUri = makeUri(8003, ServerType::kQvsAudio);
};

struct PDetectPingRes : Message<PDetectPingRes> {
    static constexpr u32 kUri = makeUri(8004, ServerType::kMediaProxy);
    static constexpr u32 kQvsUri = makeUri(8004, ServerType::kQvsAudio);

    u32 m_version = 0;
    u32 m_maxSeq = 0;  ///< The highest that the proxy has received; 0 for none.
    u32 m_recvCount = 0;
    u32 m_stampc = 0;  ///< The ping's stamp, echoed.
    u16 m_port = 0;
    std::string m_padding;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_maxSeq, self.m_recvCount, self.m_stampc, self.m_port,
           self.m_padding);
    }
};

struct PDetectResultList : Message<PDetectResultList> {
    static constexpr u32 kUri = makeUri(8006, ServerType::kMediaProxy);

    u32 m_version = 2;
    u64 m_uid = 0;
    u8 m_isFinal = 0;  ///< 1 when no proxy is left to measure.
    std::vector<DetectSortedItem> m_results;
    u32 m_tm = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_uid, self.m_isFinal, self.m_results, self.m_tm);
    }
};

struct PQVSDetectResultList : Message<PQVSDetectResultList> {
    static constexpr u32 kUri = makeUri(8008, ServerType::kQvsAudio);

    u32 m_version = 2;
    u32 m_appId = 0;
    u64 m_uid = 0;
    u8 m_isFinal = 0;
    std::vector<DetectSortedItem> m_results;
    u32 m_tm = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_appId, self.m_uid, self.m_isFinal, self.m_results, self.m_tm);
    }
};

/// The server's verdict, best proxy first.
struct PDetectSortedList : Message<PDetectSortedList> {
    static constexpr u32 kUri = makeUri(8007, ServerType::kMediaProxy);
    static constexpr u32 kQvsUri = makeUri(8009, ServerType::kQvsAudio);

    u32 m_version = 1;
    u32 m_tm = 0;  ///< Stamps this detection.
    std::vector<DetectSortedItem> m_items;

    static void fields(auto& io, auto& self) { io(self.m_version, self.m_tm, self.m_items); }
};

struct PFetchWQAudioProxy : Message<PFetchWQAudioProxy> {
    static constexpr u32 kUri = makeUri(5, ServerType::kWqAllocator);

    u32 m_version = 4;
    u64 m_uid = 0;
    u32 m_sid = 0;
    u32 m_wanIp = 0;
    std::vector<u32> m_forbiddenIps;
    u32 m_reserved = 4;
    u32 m_serviceType = 0;
    u32 m_tm = 0;
    std::vector<DetectSortedItem> m_detectResults;
    u8 m_userType = 0;
    u64 m_imsi = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_uid, self.m_sid, self.m_wanIp, self.m_forbiddenIps);
        if (!kIsReading<decltype(io)> || self.m_version >= 1) {
            io.trailingIfLeft(2 * sizeof(u32), self.m_reserved, self.m_serviceType);
        }
        io.since(self.m_version >= 2 && io.more(), self.m_tm, self.m_detectResults);
        io.since(self.m_version >= 3 && io.more(), self.m_userType);
        io.since(self.m_version >= 4 && io.more(), self.m_imsi);
    }
};

struct PFetchQVSAudioProxy : Message<PFetchQVSAudioProxy> {
    static constexpr u32 kUri = makeUri(7, ServerType::kQvsAllocator);

    u32 m_version = 3;
    u32 m_wanIp = 0;
    std::string m_sdkVersion;  ///< In decimal.
    u32 m_platform = 0;
    u32 m_appId = 0;
    u64 m_uid = 0;
    u32 m_sid = 0;
    PSignalStringMsg m_token;
    u32 m_tm = 0;
    std::vector<DetectSortedItem> m_detectResults;
    std::vector<u32> m_forbiddenIps;
    u64 m_imsi = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_wanIp, self.m_sdkVersion, self.m_platform, self.m_appId,
           self.m_uid, self.m_sid, self.m_token);
        io.since(self.m_version >= 2 && io.more(), self.m_tm, self.m_detectResults);
        io.since(self.m_version >= 3 && io.more(), self.m_forbiddenIps, self.m_imsi);
    }
};

}  // namespace VXMediaTrans
