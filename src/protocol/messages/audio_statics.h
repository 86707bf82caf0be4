#pragma once

// Measurements on the audio path: pings from speaker to listener, and the proxy's packet counts.

#include <map>
#include <vector>

#include "protocol/messages/link_statics.h"
#include "protocol/wire/message.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

/// A speaker's ping, relayed to the listeners; every station adds a hop.
struct PP2pPing3 : Message<PP2pPing3> {
    static constexpr u32 kUri = makeUri(161, ServerType::kMediaProxy);

    u64 m_subSid = 0;
    u64 m_uid = 0;
    u32 m_seq = 0;
    u8 m_type = 1;
    std::vector<PingHop> m_hops;

    static void fields(auto& io, auto& self) {
        io(self.m_subSid, self.m_uid, self.m_seq, self.m_type, self.m_hops);
    }
};

struct PSdkToSdkPing : Message<PSdkToSdkPing> {
    static constexpr u32 kUri = makeUri(40, ServerType::kQvsAudio);

    u64 m_subSid = 0;
    u64 m_uid = 0;
    u32 m_seq = 0;
    u32 m_appId = 0;
    u8 m_type = 1;
    std::vector<PingHop> m_hops;

    static void fields(auto& io, auto& self) {
        io(self.m_subSid, self.m_uid, self.m_seq, self.m_appId, self.m_type, self.m_hops);
    }
};

struct PSdkToSdkPingRes : Message<PSdkToSdkPingRes> {
    static constexpr u32 kUri = makeUri(41, ServerType::kQvsAudio);

    u32 m_appId = 0;
    u64 m_uid = 0;
    u64 m_subSid = 0;
    std::vector<PingHop> m_hops;

    static void fields(auto& io, auto& self) {
        io(self.m_appId, self.m_uid, self.m_subSid, self.m_hops);
    }
};

struct PMVoiceP2PPing : Message<PMVoiceP2PPing> {
    static constexpr u32 kUri = makeUri(11, ServerType::kMergeLink);

    u64 m_subSid = 0;
    u64 m_uid = 0;
    u32 m_seq = 0;
    u32 m_appId = 0;
    u8 m_type = 1;
    std::vector<PingHop> m_hops;
    std::map<u32, u32> m_extras;

    static void fields(auto& io, auto& self) {
        io(self.m_subSid, self.m_uid, self.m_seq, self.m_appId, self.m_type, self.m_hops);
        io.trailing(self.m_extras);
    }
};

struct PMVoiceP2PPingRes : Message<PMVoiceP2PPingRes> {
    static constexpr u32 kUri = makeUri(15, ServerType::kMergeLink);

    u32 m_appId = 0;
    u64 m_uid = 0;
    u32 m_subSid = 0;
    std::vector<PingHop> m_hops;

    static void fields(auto& io, auto& self) {
        io(self.m_appId, self.m_uid, self.m_subSid, self.m_hops);
    }
};

/// The client's packets as sent and as received: all on the link, and those with voice.
struct PWQNotifyVoiceUploadLossRate : Message<PWQNotifyVoiceUploadLossRate> {
    static constexpr u32 kUri = makeUri(863, ServerType::kMediaProxy);

    u32 m_linkSent = 0;
    u32 m_linkRecv = 0;
    u32 m_reserved = 0;
    u64 m_uid = 0;
    u32 m_audioSent = 0;
    u32 m_audioRecv = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_linkSent, self.m_linkRecv, self.m_reserved, self.m_uid, self.m_audioSent,
           self.m_audioRecv);
    }
};

struct PNotifyVoicePkgNum : Message<PNotifyVoicePkgNum> {
    static constexpr u32 kUri = makeUri(28, ServerType::kQvsAudio);

    u64 m_uid = 0;
    u32 m_appId = 0;
    u32 m_linkRecv = 0;
    u32 m_linkSent = 0;
    u32 m_audioSent = 0;
    u32 m_audioRecv = 0;
    u32 m_serverSentCount = 0;  ///< The packets that the proxy has sent to this client.

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_appId, self.m_linkRecv, self.m_linkSent, self.m_audioSent,
           self.m_audioRecv, self.m_serverSentCount);
    }
};

struct PMServerStaticInfo : PNotifyVoicePkgNum {
    static constexpr u32 kUri = makeUri(17, ServerType::kMergeLink);
};

struct PWQNotifyVoicePkgNum : Message<PWQNotifyVoicePkgNum> {
    static constexpr u32 kUri = makeUri(860, ServerType::kMediaProxy);

    u32 m_serverSentCount = 0;
    u64 m_uid = 0;

    static void fields(auto& io, auto& self) { io(self.m_serverSentCount, self.m_uid); }
};

struct PVoicePkgNumRes : Message<PVoicePkgNumRes> {
    static constexpr u32 kUri = makeUri(861, ServerType::kMediaProxy);

    u32 m_sent = 0;
    u32 m_recv = 0;
    u32 m_reserved = 0;
    u64 m_uid = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_sent, self.m_recv, self.m_reserved, self.m_uid);
    }
};

struct PRecvServerPkgStatRes : Message<PRecvServerPkgStatRes> {
    static constexpr u32 kUri = makeUri(872, ServerType::kMediaProxy);
    static constexpr u32 kMergeLinkUri = makeUri(28, ServerType::kMergeLink);

    u32 m_version = 0;
    u64 m_reserved1 = 0;
    u64 m_reserved2 = 0;
    u32 m_reserved3 = 0;
    u32 m_linkSent = 0;
    u32 m_voiceSent = 0;
    u32 m_linkRecv = 0;
    u32 m_voiceRecv = 0;
    u32 m_serverSentCount = 0;
    u32 m_reserved4 = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_reserved1, self.m_reserved2, self.m_reserved3, self.m_linkSent,
           self.m_voiceSent, self.m_linkRecv, self.m_voiceRecv, self.m_serverSentCount);
        io.since(self.m_version >= 1, self.m_reserved4);
    }
};

struct PDownLinkInfoRequest : Message<PDownLinkInfoRequest> {
    static constexpr u32 kUri = makeUri(59, ServerType::kQvsAudio);
    static constexpr u32 kMergeLinkUri = makeUri(19, ServerType::kMergeLink);

    u64 m_uid = 0;
    u32 m_appId = 0;
    u32 m_serverSentCount = 0;  ///< Cumulative.

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_appId, self.m_serverSentCount);
    }
};

/// Answers a packet count or a downlink info request.
struct PLinkCountRes : Message<PLinkCountRes> {
    static constexpr u32 kQvsPkgNumUri = makeUri(29, ServerType::kQvsAudio);
    static constexpr u32 kMergeLinkPkgNumUri = makeUri(18, ServerType::kMergeLink);
    static constexpr u32 kQvsDownLinkInfoUri = makeUri(60, ServerType::kQvsAudio);
    static constexpr u32 kMergeLinkDownLinkInfoUri = makeUri(20, ServerType::kMergeLink);

    u64 m_uid = 0;
    u32 m_appId = 0;
    u32 m_recv = 0;
    u32 m_sent = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_appId, self.m_recv, self.m_sent);
    }
};

struct DownlinkStreamStatus {
    StreamGroupId m_streamGroupId;
    u32 m_newestSeq = 0;
    u32 m_recvBitmap = 0;  ///< Bit i: the packet 2 * (i + 1) below the newest has arrived.

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_newestSeq, self.m_recvBitmap);
    }
};

/// How the audio downlink is doing. What a proxy sends under this uri has another layout.
struct PLiveDownlinkStatus : Message<PLiveDownlinkStatus> {
    static constexpr u32 kUri = makeUri(81022, ServerType::kMediaProxy);

    u64 m_uid = 0;
    std::vector<DownlinkStreamStatus> m_streams;
    u32 m_maxRtt = 0;
    u32 m_downlinkLoss = 0;
    u32 m_smoothRtt = 0;
    u8 m_packetDurationMs = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_streams, self.m_maxRtt, self.m_downlinkLoss, self.m_smoothRtt,
           self.m_packetDurationMs);
    }
};

}  // namespace VXMediaTrans
