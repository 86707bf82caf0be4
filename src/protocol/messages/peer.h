#pragma once

// Between viewers of one stream: punching, pings, and subscriptions to each other's sub-streams.

#include <map>
#include <set>
#include <vector>

#include "protocol/messages/stream_data.h"
#include "protocol/wire/cdn_group_id.h"
#include "protocol/wire/message.h"

namespace VXMediaTrans {

/// The stream id of a message from an older peer, which names none.
inline constexpr u64 kAnyStreamId = ~0ULL;

/// The sub-stream count of a peer that names none.
inline constexpr u8 kDefaultPeerSubStreamNum = 16;

/// The uid that stands for the CDN or its proxy where a peer's is expected.
inline constexpr u64 kServerPeerUid = 0xFFFFFFFF;

struct PP2PNodePunch : Message<PP2PNodePunch> {
    static constexpr u32 kUri = makeUri(36, ServerType::kPeer);

    u64 m_uid = 0;
    u32 m_localIp = 0;
    u16 m_localPort = 0;
    u32 m_wanIp = 0;
    u16 m_wanPort = 0;
    u64 m_toUid = 0;
    u64 m_subSid = 0;
    u8 m_flag = 0;
    u8 m_subStreamNum = kDefaultPeerSubStreamNum;
    u64 m_streamId = kAnyStreamId;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_localIp, self.m_localPort, self.m_wanIp, self.m_wanPort,
           self.m_toUid);
        io.trailing(self.m_subSid);
        io.trailing(self.m_flag);
        io.trailing(self.m_subStreamNum);
        io.trailing(self.m_streamId);
    }
};

struct PP2PNodePunchRes : Message<PP2PNodePunchRes> {
    static constexpr u32 kUri = makeUri(37, ServerType::kPeer);

    u64 m_uid = 0;
    u64 m_toUid = 0;
    bool m_permit = false;
    u8 m_flag = 0;
    u8 m_subStreamNum = kDefaultPeerSubStreamNum;
    u64 m_streamId = kAnyStreamId;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_toUid, self.m_permit);
        io.trailing(self.m_flag);
        io.trailing(self.m_subStreamNum);
        io.trailing(self.m_streamId);
    }
};

/// Why a viewer leaves a peer. Other values can arrive.
enum class PeerLeaveReason : u8 {
    kLeaveP2pNet = 0,
    kKickPeer = 1,
    kNotSubscribing = 2,
    kIAmPublishing = 3,
    kInvalidCandidate = 4,
    kDifferentGroupId = 5,
    kDifferentProxy = 6,
};

struct PP2PPartnerLeaveNet : Message<PP2PPartnerLeaveNet> {
    static constexpr u32 kUri = makeUri(39, ServerType::kPeer);

    u64 m_uid = 0;
    PeerLeaveReason m_reason = PeerLeaveReason::kLeaveP2pNet;
    u64 m_streamId = kAnyStreamId;

    static void fields(auto& io, auto& self) {
        io(self.m_uid);
        io.trailing(self.m_reason);
        io.trailing(self.m_streamId);
    }
};

/// The ping and, under its other uri, the stream-alive probe. The lists go by sub-stream.
struct PP2PNodePing : Message<PP2PNodePing> {
    static constexpr u32 kUri = makeUri(50, ServerType::kPeer);
    static constexpr u32 kAliveUri = makeUri(52, ServerType::kPeer);

    u64 m_uid = 0;
    u32 m_stamp = 0;
    u32 m_uplinkBw = 0;
    u8 m_remainUplink = 0;  ///< The sub-streams that the sender could still serve.
    u8 m_peerNodeCount = 0;
    u32 m_sentCount = 0;
    u32 m_recvCount = 0;  ///< In answers only.
    /// Whether the sender was punched from outside; in answers, its incoming peers.
    u8 m_flag = 0;
    std::vector<u16> m_delays;
    u32 m_bwBar = 0;  ///< The lowest uplink bandwidth among the sender's subscribers.
    u64 m_subSid = 0;
    std::vector<u32> m_depths;
    std::vector<u32> m_fixedCdn;
    u32 m_netType = 0;
    u32 m_reserved = 0;
    u64 m_streamId = kAnyStreamId;
    u64 m_cdnSeq = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_stamp, self.m_uplinkBw, self.m_remainUplink, self.m_peerNodeCount,
           self.m_sentCount, self.m_recvCount, self.m_flag, self.m_delays, self.m_bwBar);
        io.trailing(self.m_subSid);
        io.trailing(self.m_depths);
        io.trailing(self.m_fixedCdn);
        io.trailing(self.m_netType);
        io.trailing(self.m_reserved);
        io.trailing(self.m_streamId);
        io.trailing(self.m_cdnSeq);
    }
};

/// The answer to either; it echoes the stamp.
struct PP2PNodePingRes : PP2PNodePing {
    static constexpr u32 kUri = makeUri(51, ServerType::kPeer);
    static constexpr u32 kAliveUri = makeUri(53, ServerType::kPeer);
};

struct PP2PStreamKeepAlive : Message<PP2PStreamKeepAlive> {
    static constexpr u32 kUri = makeUri(54, ServerType::kPeer);

    u64 m_uid = 0;
    u64 m_streamId = 0;
    u32 m_subStreamIndex = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_streamId, self.m_subStreamIndex);
    }
};

struct PP2PSubscribeStream3 : Message<PP2PSubscribeStream3> {
    static constexpr u32 kUri = makeUri(10445, ServerType::kPeer);

    u64 m_uid = 0;
    u8 m_subStreamNum = 0;
    u8 m_subStreamIndex = 0;
    u64 m_streamId = 0;  ///< Stands twice on the wire; a reader keeps the second.
    u64 m_newestSeq = ~0ULL;
    std::set<u64> m_ancestors;  ///< The sender and everyone who depends on it for this sub-stream.
    u8 m_requestType = 0;
    std::map<u64, u64> m_recvSeqs;  ///< The highest sequence received, by stream id.
    u32 m_requestCounter = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_subStreamNum, self.m_subStreamIndex, self.m_streamId, self.m_streamId,
           self.m_newestSeq, self.m_ancestors, self.m_requestType);
        io.trailing(self.m_recvSeqs);
        io.trailing(self.m_requestCounter);
    }
};

struct PP2PRemoveSubscribeStream3 : Message<PP2PRemoveSubscribeStream3> {
    static constexpr u32 kUri = makeUri(10446, ServerType::kPeer);

    u64 m_uid = 0;
    u8 m_subStreamNum = 0;
    u8 m_subStreamIndex = 0;
    u64 m_streamId = 0;
    u64 m_lastSeq = ~0ULL;
    std::map<u64, u64> m_recvSeqs;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_subStreamNum, self.m_subStreamIndex, self.m_streamId, self.m_lastSeq);
        io.trailing(self.m_recvSeqs);
    }
};

struct PP2PSubscribeStreamRes3 : Message<PP2PSubscribeStreamRes3> {
    static constexpr u32 kUri = makeUri(10447, ServerType::kPeer);

    u64 m_uid = 0;
    u8 m_subStreamNum = 0;
    u8 m_subStreamIndex = 0;
    u8 m_result = 0;
    u64 m_streamId = 0;
    u32 m_depth = 0;
    u32 m_fixedCdn = 0;
    u32 m_bwBar = 0xFFFFFFFF;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_subStreamNum, self.m_subStreamIndex, self.m_result, self.m_streamId);
        io.trailing(self.m_depth);
        io.trailing(self.m_fixedCdn);
        io.trailing(self.m_bwBar);
    }
};

/// Tells a publisher who depends on the sender for a sub-stream.
struct PP2PNotifySubscribers : Message<PP2PNotifySubscribers> {
    static constexpr u32 kUri = makeUri(43, ServerType::kPeer);

    u64 m_uid = 0;
    u64 m_streamId = 0;
    u8 m_subStreamIndex = 0;
    std::set<u64> m_members;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_streamId, self.m_subStreamIndex, self.m_members);
    }
};

/// Tells a subscriber how far the sender is from the CDN.
struct PCDNP2PSyncDepth : Message<PCDNP2PSyncDepth> {
    static constexpr u32 kUri = makeUri(212, ServerType::kCdnProxy);

    u64 m_uid = 0;
    u64 m_streamId = 0;
    u32 m_subStreamIndex = 0;
    u32 m_depth = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_streamId, self.m_subStreamIndex, self.m_depth);
    }
};

struct PP2PResendSlice : Message<PP2PResendSlice> {
    static constexpr u32 kUri = makeUri(10448, ServerType::kPeer);

    u64 m_fromUid = 0;
    u64 m_streamId = 0;
    std::vector<u64> m_seqs;
    u32 m_requestValue = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_fromUid, self.m_streamId, self.m_seqs, self.m_requestValue);
    }
};

/// The proxy asks every viewer for its place in the distribution tree.
struct PDumpP2pTree : Message<PDumpP2pTree> {
    static constexpr u32 kUri = makeUri(10622, ServerType::kPeer);

    u32 m_requestId = 0;
    CdnGroupId m_cdnGroupId;
    /// Each viewer answers at a random time within them; 0 asks for nothing.
    u32 m_spreadSeconds = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_requestId, self.m_cdnGroupId, self.m_spreadSeconds);
    }
};

struct SubStreamTreeEntry {
    u64 m_publisherUid = 0;
    u32 m_delay = 0;
    u32 m_sentSum = 0;
    u32 m_recvSum = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_publisherUid, self.m_delay, self.m_sentSum, self.m_recvSum);
    }
};

/// The answer to a PDumpP2pTree.
struct PP2PDumpTree : Message<PP2PDumpTree> {
    static constexpr u32 kUri = makeUri(10623, ServerType::kPeer);

    u32 m_requestId = 0;
    u64 m_uid = 0;
    u32 m_uplinkBw = 0;
    u64 m_reserved = 0;
    std::map<u32, SubStreamTreeEntry> m_subStreams;  ///< By index.

    static void fields(auto& io, auto& self) {
        io(self.m_requestId, self.m_uid, self.m_uplinkBw, self.m_reserved, self.m_subStreams);
    }
};

/// A video packet of the media proxies as one viewer passes it to another.
struct PP2PVideoPacket : Message<PP2PVideoPacket> {
    static constexpr u32 kUri = 40 << 8 | 168;

    PStreamData3 m_packet;

    static void fields(auto& io, auto& self) {
        auto& packet = self.m_packet;
        io(packet.m_streamGroupId, packet.m_seq, packet.m_netFrameType, packet.m_frameId,
           packet.m_flags, packet.m_packetCount, packet.m_stamp);
        io.longString(packet.m_payload);
        io.trailing(packet.m_checkByte, packet.m_ext);
    }
};

/// Only counted.
struct PP2pScoreRes : Message<PP2pScoreRes> {
    static constexpr u32 kUri = makeUri(10521, ServerType::kPeer);

    u64 m_reserved1 = 0;
    u64 m_reserved2 = 0;
    u32 m_reserved3 = 0;
    std::set<u16> m_ports;

    static void fields(auto& io, auto& self) {
        io(self.m_reserved1, self.m_reserved2, self.m_reserved3, self.m_ports);
    }
};

}  // namespace VXMediaTrans
