#pragma once

// Media packets between a client and its media proxy, and the means of repairing their loss.

#include <map>
#include <set>
#include <string>

#include "protocol/wire/message.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

/// One step of the hash behind the check bytes of stream packets and slices.
constexpr u64 streamKeyHash(u64 hash, u64 value) {
    return hash * 13131 + value;
}

/// The check byte over the given header values: the XOR of the eight bytes of their hash.
template <class... Values>
constexpr u8 headerCheckByte(Values... values) {
    u64 hash = 0;
    ((hash = streamKeyHash(hash, values)), ...);
    hash ^= hash >> 32;
    hash ^= hash >> 16;
    hash ^= hash >> 8;
    return static_cast<u8>(hash);
}

/// One audio or video packet. The records are pooled, and beside the wire fields they carry what
/// the uplink and the downlink note about a packet on its way.
struct PStreamData3 : Message<PStreamData3> {
    static constexpr u32 kUri = makeUri(10417, ServerType::kMediaProxy);

    /// Bits of m_flags.
    static constexpr u16 kFrameTypeMask = 0x00FF;
    static constexpr u16 kFlagFromSender = 1 << 8;
    static constexpr u16 kFlagFastAccess = 1 << 9;
    static constexpr u16 kFlagNetworkRecover = 1 << 10;
    static constexpr u16 kFlagHasCheckByte = 1 << 11;
    static constexpr u16 kFlagFirstOfFrame = 1 << 12;
    static constexpr u16 kFlagCounted = 1 << 13;  ///< The receive statistics count it.
    static constexpr u16 kFlagResend = 1 << 15;
    /// What senders write: for every packet, and for a frame's first (which every audio one is).
    static constexpr u16 kSendFlags = kFlagFromSender | 1;
    static constexpr u16 kFirstSendFlags = kSendFlags | kFlagFirstOfFrame;
    /// The value of m_ext until the packet is sent.
    static constexpr u32 kNoSendId = 0xFFFFFFFF;

    StreamGroupId m_streamGroupId;
    u64 m_uid = 0;  ///< The publisher. The video downlink overwrites it with the packet's source.
    u32 m_seq = 0;
    /// The types of the last four frames, two bits each, the newest lowest.
    u8 m_netFrameType = 0;
    u32 m_frameId = 0;
    u16 m_flags = 0;
    u16 m_packetCount = 0;  ///< Of the frame.
    u32 m_stamp = 0;  ///< When it was sent; in an answer to a resend request, that request's stamp.
    /// Uplink: the send id. Downlink: which earlier packets the server has received.
    u32 m_ext = 0;
    u8 m_checkByte = 0;  ///< See calcCheckByte(). Receivers do not verify it.
    std::string m_payload;

    // The rest is not on the wire. Times are milliseconds of the module clock.
    u64 m_streamId = 0;  ///< 0 when the stream group is unknown.

    // Downlink.
    u32 m_recvTime = 0;
    u32 m_peerIp = 0;
    u16 m_peerPort = 0;
    bool m_isTcp = false;
    bool m_isResend = false;       ///< It answers a resend request of ours.
    bool m_isRelayResent = false;  ///< A relay sent it again.
    bool m_isDownlinkResent = false;
    bool m_isRequested = false;  ///< A resend had been asked for.
    bool m_isDuplicate = false;

    // Uplink: the frame.
    u32 m_localFrameId = 0;  ///< Also when m_frameId is left 0 or renumbered.
    u32 m_lastKeyFrameId = 0;
    u32 m_frameFirstSeq = 0;
    u32 m_captureStamp = 0;
    u32 m_encodeStamp = 0;
    u32 m_frameInputStamp = 0;  ///< When the host's request was posted.
    u32 m_stageStamp1 = 0;      ///< The host's last two stage stamps.
    u32 m_stageStamp2 = 0;

    // Uplink: the packet.
    bool m_isLastOfFrame = false;
    bool m_isNetworkRecover = false;  ///< The frame carries the network-recover marker.
    u32 m_prepareTime = 0;
    u32 m_dueTime = 0;        ///< Pacing holds it back until then.
    u32 m_queuedTime = 0;     ///< Of the latest queueing.
    u32 m_firstSendTime = 0;  ///< 0 until it has been sent once.
    u32 m_sendTime = 0;
    u32 m_resendCount = 0;

    /// The downlink also reads it as the stride of the bitmap in m_ext.
    u8 frameType() const { return static_cast<u8>(m_flags & kFrameTypeMask); }
    bool isFastAccess() const { return (m_flags & kFlagFastAccess) != 0; }
    bool isCounted() const { return (m_flags & kFlagCounted) != 0; }
    bool isRetransmission() const { return (m_flags & kFlagResend) != 0; }
    bool isFirstOfFrame() const { return (m_flags & kFlagFirstOfFrame) != 0; }

    /// What a sender that sets kFlagHasCheckByte puts into m_checkByte.
    u8 calcCheckByte() const;

    /// Back to a new record, but with the payload's memory kept.
    void reset();

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_uid, self.m_seq, self.m_netFrameType, self.m_frameId,
           self.m_flags, self.m_packetCount, self.m_stamp, self.m_ext, self.m_checkByte);
        io.longString(self.m_payload);
    }
};

/// Acknowledges one uplink packet and, by bit masks, those before it.
struct PStreamDataAck3 : Message<PStreamDataAck3> {
    static constexpr u32 kUri = makeUri(10418, ServerType::kMediaProxy);

    StreamGroupId m_streamGroupId;
    u32 m_seqNum = 0;
    u32 m_stampc = 0;    ///< The packet's stamp, echoed.
    u8 m_statusL = 0;    ///< The 8 packets before it.
    u64 m_status64 = 0;  ///< The 64 before those.
    u8 m_flag = 1;
    u32 m_serverBandwidthKbps = 0;
    u32 m_serverLossRate = 0;  ///< In 1/10000.

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_seqNum, self.m_stampc, self.m_statusL);
        io.trailing(self.m_status64);
        io.trailing(self.m_flag);
        io.trailing(self.m_serverBandwidthKbps, self.m_serverLossRate);
    }
};

/// Asks for one video packet again.
struct PReSendStreamData3 : Message<PReSendStreamData3> {
    static constexpr u32 kUri = makeUri(10421, ServerType::kMediaProxy);

    StreamGroupId m_streamGroupId;
    u64 m_speakerUid = 0;
    u64 m_uid = 0;
    u32 m_seq = 0;
    u32 m_requestStamp = 0;  ///< Comes back as the stamp of the resent packet.
    u32 m_reserved1 = 0;
    u32 m_reserved2 = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_speakerUid, self.m_uid, self.m_seq, self.m_requestStamp);
        io.trailing(self.m_reserved1);
        io.trailing(self.m_reserved2);
    }
};

/// Asks again for video packets of the fast-access range.
struct PReSendFastAcceesStreamData : Message<PReSendFastAcceesStreamData> {
    static constexpr u32 kUri = makeUri(10555, ServerType::kMediaProxy);

    StreamGroupId m_streamGroupId;
    u64 m_speakerUid = 0;
    u64 m_uid = 0;
    u32 m_requestStamp = 0;
    std::set<u32> m_seqNums;
    u32 m_reserved = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_speakerUid, self.m_uid, self.m_requestStamp,
           self.m_seqNums);
        io.trailing(self.m_reserved);
    }
};

/// Asks for audio packets again. A fast-access request leaves the link figures at 0.
struct PReSendStreamDataExtend : Message<PReSendStreamDataExtend> {
    static constexpr u32 kUri = makeUri(16007, ServerType::kMediaProxy);

    StreamGroupId m_streamGroupId;
    u64 m_uid = 0;
    u32 m_requestStamp = 0;
    std::map<u32, u32> m_requestCounts;  ///< By sequence; 0 for a gap that has only just been seen.
    u32 m_maxRtt = 0;
    u32 m_downlinkLoss = 0;
    u32 m_smoothRtt = 0;
    u32 m_newestSeq = 0;
    u32 m_recvBitmap = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_uid, self.m_requestStamp, self.m_requestCounts,
           self.m_maxRtt, self.m_downlinkLoss, self.m_smoothRtt, self.m_newestSeq,
           self.m_recvBitmap);
    }
};

/// Pulls packets of the fast-access range.
struct PPullStreamData : Message<PPullStreamData> {
    static constexpr u32 kUri = makeUri(10524, ServerType::kMediaProxy);

    StreamGroupId m_streamGroupId;
    u64 m_uid = 0;
    std::set<u32> m_seqNums;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_uid, self.m_seqNums);
    }
};

/// The packets that the proxy will not send again.
struct PDownlinkResendFailRes : Message<PDownlinkResendFailRes> {
    static constexpr u32 kUri = makeUri(10525, ServerType::kMediaProxy);

    StreamGroupId m_streamGroupId;  ///< Stands twice on the wire; a reader keeps the second.
    u8 m_failReason = 0;
    std::set<u32> m_seqs;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_streamGroupId, self.m_failReason, self.m_seqs);
    }
};

/// One Reed-Solomon parity block of the video uplink. Pooled.
struct PUplinkVideoRsFec : Message<PUplinkVideoRsFec> {
    static constexpr u32 kUri = makeUri(81014, ServerType::kMediaProxy);

    u64 m_groupId = 0;
    u64 m_streamId = 0;
    u32 m_sendTime = 0;
    u32 m_firstSeq = 0;
    u8 m_dataCount = 0;
    u8 m_parityCount = 0;
    u8 m_index = 0;  ///< Parity blocks count on from m_dataCount.
    std::string m_parityBlock;
    u32 m_createTime = 0;  ///< Not on the wire.

    void reset();

    static void fields(auto& io, auto& self) {
        io(self.m_groupId, self.m_streamId, self.m_sendTime, self.m_firstSeq, self.m_dataCount,
           self.m_parityCount, self.m_index, self.m_parityBlock);
    }
};

}  // namespace VXMediaTrans
