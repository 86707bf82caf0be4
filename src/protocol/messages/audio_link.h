#pragma once

// Keeping a link to an audio proxy. The forms of the QVS service family come first, then those of
// the WQ family; a module speaks one or the other.

#include <map>
#include <string>
#include <vector>

#include "protocol/messages/signal_channel.h"
#include "protocol/wire/message.h"
#include "protocol/wire/proxy_addr_info.h"

namespace VXMediaTrans {

struct PQVSLoginMediaProxy : Message<PQVSLoginMediaProxy> {
    static constexpr u32 kUri = makeUri(1, ServerType::kQvsAudio);

    u32 m_version = 3;
    std::string m_sdkVersion;  ///< In decimal.
    u32 m_platform = 0;
    PSignalStringMsg m_mpToken;
    PSignalStringMsg m_appToken;
    u32 m_appId = 0;
    u64 m_uid = 0;
    u32 m_topSid = 0;
    u32 m_reserved1 = 0;
    u32 m_reserved2 = 5;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_sdkVersion, self.m_platform, self.m_mpToken, self.m_appToken);
        io.since(self.m_version >= 1, self.m_appId, self.m_uid, self.m_topSid);
        io.since(self.m_version >= 2, self.m_reserved1);
        io.since(self.m_version >= 3, self.m_reserved2);
    }
};

struct PQVSLoginMediaProxyRes : Message<PQVSLoginMediaProxyRes> {
    static constexpr u32 kUri = makeUri(2, ServerType::kQvsAudio);

    u32 m_reserved1 = 0;
    u64 m_reserved2 = 0;
    u32 m_reserved3 = 0;
    u32 m_wanIp = 0;  ///< The client's address as the proxy sees it.
    u32 m_reserved4 = 0;
    u32 m_result = 0;  ///< 0 accepts the login.

    static void fields(auto& io, auto& self) {
        io(self.m_reserved1, self.m_reserved2, self.m_reserved3, self.m_wanIp, self.m_reserved4,
           self.m_result);
    }
};

/// The check and, under its other uri, the ping.
struct PQVSMediaProxyCheck : Message<PQVSMediaProxyCheck> {
    static constexpr u32 kUri = makeUri(14, ServerType::kQvsAudio);
    static constexpr u32 kPingUri = makeUri(12, ServerType::kQvsAudio);

    u32 m_version = 1;
    u32 m_appId = 0;
    u64 m_uid = 0;
    u32 m_stamp = 0;
    u32 m_reserved = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_appId, self.m_uid, self.m_stamp);
        io.since(self.m_version >= 1, self.m_reserved);
    }
};

struct PQVSMediaProxyPingRes : Message<PQVSMediaProxyPingRes> {
    static constexpr u32 kUri = makeUri(13, ServerType::kQvsAudio);

    u32 m_version = 0;
    u32 m_stampc = 0;  ///< The request's stamp, echoed.
    u32 m_stamps = 0;  ///< The proxy's stamp.
    u32 m_reserved = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_stampc, self.m_stamps, self.m_reserved);
    }
};

struct PQVSMediaProxyCheckRes : PQVSMediaProxyPingRes {
    static constexpr u32 kUri = makeUri(15, ServerType::kQvsAudio);
};

struct PQVSLeaveMediaProxy : Message<PQVSLeaveMediaProxy> {
    static constexpr u32 kTcpUri = makeUri(10, ServerType::kQvsAudio);
    static constexpr u32 kUdpUri = makeUri(11, ServerType::kQvsAudio);

    u32 m_version = 0;
    u32 m_appId = 0;
    u64 m_uid = 0;
    u32 m_topSid = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_appId, self.m_uid, self.m_topSid);
    }
};

/// Both fields carry the same round trip.
struct PQVSMediaProxyRttReport : Message<PQVSMediaProxyRttReport> {
    static constexpr u32 kUri = makeUri(18, ServerType::kQvsAudio);

    u32 m_version = 0;
    u32 m_appId = 0;
    u64 m_uid = 0;
    u32 m_rtt1 = 0;
    u32 m_rtt2 = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_appId, self.m_uid, self.m_rtt1, self.m_rtt2);
    }
};

/// Orders the client over to other proxies.
struct PQVSMediaForceReconnect : Message<PQVSMediaForceReconnect> {
    static constexpr u32 kUri = makeUri(31, ServerType::kQvsAudio);

    std::vector<MediaProxyAddr> m_proxies;

    static void fields(auto& io, auto& self) { io(self.m_proxies); }
};

/// Presents the app's access-point token.
struct PUpdateAudioApToken : Message<PUpdateAudioApToken> {
    static constexpr u32 kUri = makeUri(3, ServerType::kQvsAudio);

    u32 m_version = 1;
    PSignalStringMsg m_token;
    u32 m_appId = 0;
    u64 m_uid = 0;
    u32 m_sid = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_token);
        io.since(self.m_version >= 1, self.m_appId, self.m_uid, self.m_sid);
    }
};

struct PUpdateAudioApTokenRes : Message<PUpdateAudioApTokenRes> {
    static constexpr u32 kUri = makeUri(4, ServerType::kQvsAudio);

    u32 m_appId = 0;
    u64 m_uid = 0;
    u32 m_sid = 0;
    u32 m_result = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_appId, self.m_uid, self.m_sid, self.m_result);
    }
};

/// The proxy hands out the token for the next login.
struct PUpdateMpToken : Message<PUpdateMpToken> {
    static constexpr u32 kUri = makeUri(5, ServerType::kQvsAudio);

    u32 m_reserved = 0;
    PSignalStringMsg m_token;

    static void fields(auto& io, auto& self) { io(self.m_reserved, self.m_token); }
};

/// A fixed part, then the groups that m_flags selects.
struct PLoginMediaProxy : Message<PLoginMediaProxy> {
    static constexpr u32 kUri = makeUri(889, ServerType::kMediaProxy);

    /// Bits of m_flags.
    static constexpr u32 kHasClientInfo = 0x4;
    static constexpr u32 kHasAllocatorValue = 0x8;
    static constexpr u32 kHasTopSidAgain = 0x20;
    static constexpr u32 kHasStreams = 0x40;
    static constexpr u32 kHasFastAccess = 0x80;
    static constexpr u32 kHasPlatform = 0x100;
    static constexpr u32 kHasHostList = 0x200;
    static constexpr u32 kHasFeatures = 0x400;
    static constexpr u32 kHasVideoStamps = 0x800;
    static constexpr u32 kHasVipMarks = 0x1000;
    static constexpr u32 kHasAppType = 0x2000;
    /// The flags that this module sends.
    static constexpr u32 kUdpFlags = 0x37BD;
    static constexpr u32 kTcpFlags = kUdpFlags | kHasVideoStamps;

    u64 m_uid = 0;
    u32 m_topSid = 0;
    u32 m_subSid = 0;
    std::string m_clientText;
    u32 m_linkStamp = 0;  ///< When the sending link was created.
    u32 m_flags = 0;
    std::string m_sdkVersion;  ///< In decimal.
    std::string m_reservedText;
    u32 m_startTime = 0;
    u32 m_reserved = 0;
    std::vector<u32> m_reservedList1;
    std::vector<u32> m_reservedList2;
    std::vector<u32> m_reservedList3;
    u32 m_allocatorValue = 0;  ///< From the answer that named the proxy.
    u32 m_topSidAgain = 0;
    std::map<u64, u32> m_streams;
    u32 m_fastAccessInterval = 0;
    u8 m_platform = 0;
    std::vector<u32> m_hostList;
    u32 m_features = 0;
    std::map<u64, u32> m_videoCaptureStamps;  ///< Each video stream's first.
    u8 m_isVipUser = 0;
    u8 m_isVipProxy = 0;
    u32 m_appType = 0;

    static void fields(auto& io, auto& self) {
        const auto ifFlag = [&](u32 flag, auto&... group) {
            if ((self.m_flags & flag) != 0) {
                io(group...);
            }
        };
        io(self.m_uid, self.m_topSid, self.m_subSid, self.m_clientText, self.m_linkStamp,
           self.m_flags);
        ifFlag(kHasClientInfo, self.m_sdkVersion, self.m_reservedText, self.m_startTime,
               self.m_reserved, self.m_reservedList1, self.m_reservedList2, self.m_reservedList3);
        ifFlag(kHasAllocatorValue, self.m_allocatorValue);
        ifFlag(kHasTopSidAgain, self.m_topSidAgain);
        ifFlag(kHasStreams, self.m_streams);
        ifFlag(kHasFastAccess, self.m_fastAccessInterval);
        ifFlag(kHasPlatform, self.m_platform);
        ifFlag(kHasHostList, self.m_hostList);
        ifFlag(kHasFeatures, self.m_features);
        ifFlag(kHasVideoStamps, self.m_videoCaptureStamps);
        ifFlag(kHasVipMarks, self.m_isVipUser, self.m_isVipProxy);
        ifFlag(kHasAppType, self.m_appType);
    }
};

/// Its arrival is the answer; a refusal is a result code in the frame's header.
struct PLoginMediaProxyRes : Message<PLoginMediaProxyRes> {
    static constexpr u32 kUri = makeUri(804, ServerType::kMediaProxy);

    u32 m_reserved = 0;
    u64 m_uid = 0;

    static void fields(auto& io, auto& self) { io(self.m_reserved, self.m_uid); }
};

struct PLoginMediaProxyRes2 : Message<PLoginMediaProxyRes2> {
    static constexpr u32 kUri = makeUri(911, ServerType::kMediaProxy);

    u32 m_reserved = 0;
    u64 m_uid = 0;
    u16 m_flags = 0;
    u32 m_wanIp = 0;     ///< The client's address as the proxy sees it.
    u32 m_wanValue = 0;  ///< The link keeps this and the next three for its reports.
    u32 m_linkValue1 = 0;
    u32 m_linkValue2 = 0;
    u32 m_linkValue3 = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_reserved, self.m_uid, self.m_flags);
        io.trailingIfLeft(2 * sizeof(u32), self.m_wanIp, self.m_wanValue);
        io.trailingIfLeft(3 * sizeof(u32), self.m_linkValue1, self.m_linkValue2, self.m_linkValue3);
    }
};

struct PMediaProxyCheck : Message<PMediaProxyCheck> {
    static constexpr u32 kUri = makeUri(816, ServerType::kMediaProxy);

    u64 m_uid = 0;
    u32 m_topSid = 0;
    u32 m_stamp = 0;
    u32 m_linkStamp = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_topSid, self.m_stamp, self.m_linkStamp);
    }
};

struct PMediaProxyPing : Message<PMediaProxyPing, PMediaProxyCheck> {
    static constexpr u32 kUri = makeUri(814, ServerType::kMediaProxy);

    u32 m_version = 3;
    u32 m_subSid = 0;
    std::map<u64, u32> m_streams;
    u8 m_isVipUser = 0;
    u8 m_isVipProxy = 0;

    static void fields(auto& io, auto& self) {
        PMediaProxyCheck::fields(io, self);
        io(self.m_version);
        io.since(self.m_version >= 1, self.m_subSid);
        io.since(self.m_version >= 2, self.m_streams);
        io.since(self.m_version >= 3, self.m_isVipUser, self.m_isVipProxy);
    }
};

struct PMediaProxyPingRes : Message<PMediaProxyPingRes> {
    static constexpr u32 kUri = makeUri(815, ServerType::kMediaProxy);

    u32 m_stampc = 0;  ///< The request's stamp, echoed.
    u32 m_stamps = 0;  ///< The proxy's stamp.
    u32 m_reserved = 0;

    static void fields(auto& io, auto& self) { io(self.m_stampc, self.m_stamps, self.m_reserved); }
};

struct PMediaProxyCheckRes : PMediaProxyPingRes {
    static constexpr u32 kUri = makeUri(817, ServerType::kMediaProxy);
};

struct PLeaveMediaProxy : Message<PLeaveMediaProxy> {
    static constexpr u32 kTcpUri = makeUri(809, ServerType::kMediaProxy);
    static constexpr u32 kUdpUri = makeUri(888, ServerType::kMediaProxy);

    u64 m_uid = 0;
    u32 m_topSid = 0;
    u32 m_linkStamp = 0;

    static void fields(auto& io, auto& self) { io(self.m_uid, self.m_topSid, self.m_linkStamp); }
};

/// Both fields carry the same round trip.
struct PMediaProxyRttReport : Message<PMediaProxyRttReport> {
    static constexpr u32 kUri = makeUri(841, ServerType::kMediaProxy);

    u32 m_topSid = 0;
    u64 m_uid = 0;
    u32 m_rtt1 = 0;
    u32 m_rtt2 = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_topSid, self.m_uid, self.m_rtt1, self.m_rtt2);
    }
};

struct PSubChannelChange : Message<PSubChannelChange> {
    static constexpr u32 kUri = makeUri(13302, ServerType::kMediaProxy);

    u32 m_version = 1;
    u64 m_uid = 0;
    u64 m_topSid = 0;
    u64 m_subSid = 0;
    u64 m_newSubSid = 0;
    u64 m_newTopSid = 0;
    u32 m_fastAccessInterval = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_version, self.m_uid, self.m_topSid, self.m_subSid, self.m_newSubSid,
           self.m_newTopSid);
        io.since(self.m_version >= 1, self.m_fastAccessInterval);
    }
};

/// The proxy probes the client, which sends the four values back.
struct PMediaProxyDetectPing : Message<PMediaProxyDetectPing> {
    static constexpr u32 kUri = makeUri(878, ServerType::kMediaProxy);
    static constexpr u32 kReplyUri = makeUri(879, ServerType::kMediaProxy);

    u32 m_echo1 = 0;
    u32 m_echo2 = 0;
    u32 m_echo3 = 0;
    u32 m_echo4 = 0;
    std::map<u32, std::string> m_texts;

    static void fields(auto& io, auto& self) {
        io(self.m_echo1, self.m_echo2, self.m_echo3, self.m_echo4, self.m_texts);
    }
};

/// Orders the client over to other proxies.
struct PMediaForceReconnect : Message<PMediaForceReconnect> {
    static constexpr u32 kUri = makeUri(837, ServerType::kMediaProxy);

    std::vector<MediaProxyAddr> m_proxies;
    std::vector<u8> m_proxyMarks;

    static void fields(auto& io, auto& self) {
        io(self.m_proxies);
        io.trailing(self.m_proxyMarks);
    }
};

/// The answer to muting or unmuting the downlink, in all three families.
struct PMVoiceTextSwitchRes : Message<PMVoiceTextSwitchRes> {
    static constexpr u32 kUri = makeUri(13, ServerType::kMergeLink);
    static constexpr u32 kWqUri = makeUri(20001, ServerType::kMediaProxy);
    static constexpr u32 kQvsUri = makeUri(25, ServerType::kQvsAudio);

    bool m_switchValue = false;
    bool m_reserved = false;

    static void fields(auto& io, auto& self) { io(self.m_switchValue, self.m_reserved); }
};

}  // namespace VXMediaTrans
