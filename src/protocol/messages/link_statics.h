#pragma once

// The packet counts from which a video link and its proxy work out the loss in each direction.

#include <set>
#include <vector>

#include "protocol/wire/message.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

/// Sent once for each published stream group.
struct PNotifyUplinkSendCount3 : Message<PNotifyUplinkSendCount3> {
    static constexpr u32 kUri = makeUri(10439, ServerType::kMediaProxy);

    std::set<StreamGroupId> m_streamGroupIds;
    u64 m_uid = 0;
    u32 m_sendCount = 0;
    u32 m_reserve = 0;  ///< The publisher's uplink transport jitter.

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupIds, self.m_uid, self.m_sendCount, self.m_reserve);
    }
};

struct PNotifyUplinkSendCount4 : Message<PNotifyUplinkSendCount4> {
    static constexpr u32 kUri = makeUri(81015, ServerType::kMediaProxy);

    std::set<StreamGroupId> m_streamGroupIds;
    u64 m_uid = 0;
    u32 m_sendCount = 0;
    u32 m_counter = 0;  ///< Numbers the notices.

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupIds, self.m_uid, self.m_sendCount);
        io.trailing(self.m_counter);
    }
};

struct PResponceUplinkRecvCount4 : Message<PResponceUplinkRecvCount4> {
    static constexpr u32 kUri = makeUri(81016, ServerType::kMediaProxy);

    /// The value of m_cycleSent when the proxy has no count yet.
    static constexpr u32 kNoCount = 0xFFFFFFFF;

    std::set<StreamGroupId> m_streamGroupIds;
    u64 m_uid = 0;
    u32 m_cycleSent = 0;
    u32 m_cycleRecv = 0;
    u32 m_counter = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupIds, self.m_uid, self.m_cycleSent, self.m_cycleRecv);
        io.trailing(self.m_counter);
    }
};

struct PRecvUplinkStatics : Message<PRecvUplinkStatics> {
    static constexpr u32 kUri = makeUri(10432, ServerType::kMediaProxy);

    u64 m_uid = 0;
    std::set<StreamGroupId> m_streamGroupIds;
    u32 m_reserved1 = 0;
    u32 m_reserved2 = 0;
    u32 m_reserved3 = 0;
    u32 m_reserved4 = 0;
    u32 m_sent = 0;
    u32 m_recv = 0;
    u32 m_reserved5 = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_streamGroupIds, self.m_reserved1, self.m_reserved2, self.m_reserved3,
           self.m_reserved4, self.m_sent, self.m_recv, self.m_reserved5);
    }
};

/// A publisher's uplink counts. The proxy also relays them to the viewers.
struct PRecvUplinkLossStatics3 : Message<PRecvUplinkLossStatics3> {
    static constexpr u32 kUri = makeUri(10440, ServerType::kMediaProxy);

    std::set<StreamGroupId> m_streamGroupIds;
    u64 m_uid = 0;
    u32 m_sent = 0;
    u32 m_recv = 0;
    u32 m_uplinkTransferInterval = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupIds, self.m_uid, self.m_sent, self.m_recv,
           self.m_uplinkTransferInterval);
    }
};

/// How many packets the sender has sent so far; travels in both directions.
struct PRecvDownlinkSent : Message<PRecvDownlinkSent> {
    static constexpr u32 kUri = makeUri(10430, ServerType::kMediaProxy);

    u64 m_uid = 0;
    std::set<StreamGroupId> m_streamGroupIds;
    u32 m_sentCount = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_streamGroupIds, self.m_sentCount);
    }
};

/// Asks the proxy for a PRecvDownlinkSent3.
struct PNotifyStartDownlinkStatics3 : Message<PNotifyStartDownlinkStatics3> {
    static constexpr u32 kUri = makeUri(10441, ServerType::kMediaProxy);

    std::set<StreamGroupId> m_streamGroupIds;
    u64 m_uid = 0;

    static void fields(auto& io, auto& self) { io(self.m_streamGroupIds, self.m_uid); }
};

struct PRecvDownlinkSent3 : Message<PRecvDownlinkSent3> {
    static constexpr u32 kUri = makeUri(10442, ServerType::kMediaProxy);

    std::set<StreamGroupId> m_streamGroupIds;
    u64 m_uid = 0;
    u32 m_sentCount = 0;  ///< Cumulative.

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupIds, self.m_uid, self.m_sentCount);
    }
};

/// Defined by the proxies; this module never fills one.
struct PDownlinkLossItem {
    u64 m_id = 0;
    u32 m_values[10] = {};

    static void fields(auto& io, auto& self) {
        io(self.m_id);
        for (auto& value : self.m_values) {
            io(value);
        }
    }
};

/// Answers a PRecvDownlinkSent.
struct PDownlinkLossRetOldBroad : Message<PDownlinkLossRetOldBroad> {
    static constexpr u32 kUri = makeUri(10434, ServerType::kMediaProxy);

    u64 m_uid = 0;
    std::set<StreamGroupId> m_streamGroupIds;
    u32 m_recv = 0;
    u32 m_sent = 0;
    u32 m_stamp = 0;
    std::vector<PDownlinkLossItem> m_items;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_streamGroupIds, self.m_recv, self.m_sent, self.m_stamp, self.m_items);
    }
};

/// One station on the way of a ping from client to client.
struct PingHop {
    u64 m_uid = 0;
    /// A stamp in audio pings; in video pings a round trip, with the jitter above bit 16.
    u32 m_value = 0;

    static void fields(auto& io, auto& self) { io(self.m_uid, self.m_value); }
};

/// A publisher's ping, relayed to its viewers; every station adds a hop.
struct PP2pVideoPing : Message<PP2pVideoPing> {
    static constexpr u32 kUri = makeUri(10437, ServerType::kMediaProxy);

    static constexpr u8 kTypeRtt = 1;

    StreamGroupId m_streamGroupId;
    u64 m_uid = 0;
    u32 m_seq = 0;
    u8 m_type = 0;
    std::vector<PingHop> m_hops;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_uid, self.m_seq, self.m_type, self.m_hops);
    }
};

}  // namespace VXMediaTrans
