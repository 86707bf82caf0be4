#pragma once

// Keeping a link to a video proxy: login, ping, test, leave, and the fetch of stream group ids.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/messages/signal_channel.h"
#include "protocol/wire/message.h"
#include "protocol/wire/proxy_addr_info.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

/// The login of a video link, sent on TCP and again on UDP.
struct PLoginVideoProxyUniformly : Message<PLoginVideoProxyUniformly> {
    static constexpr u32 kUri = makeUri(22073, ServerType::kMediaProxy);

    u8 m_head = 0;
    u64 m_uid = 0;
    std::vector<StreamGroupId> m_streamGroupIds;  ///< In the caller's order.
    u32 m_appId = 0;
    u8 m_platform = 0;
    u32 m_reserved1 = 0;
    u32 m_vcId = 0;
    u8 m_linkId = 0;
    u8 m_commandType = 0;
    u32 m_fastAccessInterval = 0;  ///< Milliseconds of the past that a viewer wants; 0 for none.
    std::string m_text1;
    std::vector<u32> m_localIps;
    u16 m_localPort = 0;
    PSignalStringMsg m_text2;
    PSignalStringMsg m_appToken;
    std::string m_text3;
    u32 m_sdkVersion = 0;
    /// The app id that the books hold for the first stream group that has one.
    u32 m_bookValue = 0;
    std::map<StreamGroupId, std::string> m_streamNames;
    std::vector<u32> m_features;
    u32 m_serviceType = 0;
    u16 m_reserved2 = 0;
    std::string m_ua;

    static void fields(auto& io, auto& self) {
        io(self.m_head, self.m_uid, self.m_streamGroupIds, self.m_appId, self.m_platform,
           self.m_reserved1, self.m_vcId, self.m_linkId, self.m_commandType,
           self.m_fastAccessInterval, self.m_text1, self.m_localIps, self.m_localPort, self.m_text2,
           self.m_appToken, self.m_text3, self.m_sdkVersion, self.m_bookValue, self.m_streamNames,
           self.m_features, self.m_serviceType);
        io.trailing(self.m_reserved2);
        io.trailing(self.m_ua);
    }
};

struct PLoginVideoProxyUniformlyRes : Message<PLoginVideoProxyUniformlyRes> {
    static constexpr u32 kUri = makeUri(22072, ServerType::kMediaProxy);

    std::set<StreamGroupId> m_streamGroupIds;
    u64 m_uid = 0;
    u32 m_wanIp = 0;  ///< The client's address as the proxy sees it.
    u16 m_wanPort = 0;
    u8 m_reject = 255;  ///< 0 accepts the login.
    u16 m_clientArea = 0;
    u16 m_proxyArea = 0;
    u8 m_reserved1 = 0;
    u32 m_reserved2 = 0;
    u8 m_fastAccess = 0;  ///< Not 0: the login was a viewer's.

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupIds, self.m_uid, self.m_wanIp, self.m_wanPort, self.m_reject,
           self.m_clientArea, self.m_proxyArea, self.m_reserved1, self.m_reserved2,
           self.m_fastAccess);
    }
};

/// The older login. A sender may end it before any of its trailing groups.
struct PLoginVideoProxy : Message<PLoginVideoProxy> {
    static constexpr u32 kUri = makeUri(10423, ServerType::kMediaProxy);

    u64 m_uid = 0;
    u64 m_orgGroupId = 0;  ///< The channel in the upper half, the virtual app id in the lower.
    std::string m_userText;
    u32 m_reserved1 = 0;
    std::vector<u32> m_localIps;
    u16 m_localPort = 0;
    u32 m_vcId = 0;
    u32 m_topSid = 0;
    u8 m_platform = 0;
    u8 m_reserved2 = 255;
    u8 m_linkFlag = 0;
    u32 m_fastAccessInterval = 0xFFFFFFFF;
    u32 m_sdkVersion = 0;
    u32 m_hostValue = 0;
    u32 m_reserved3 = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_orgGroupId, self.m_userText, self.m_reserved1, self.m_localIps,
           self.m_localPort);
        io.trailing(self.m_vcId, self.m_topSid);
        io.trailing(self.m_platform, self.m_reserved2);
        io.trailing(self.m_linkFlag);
        io.trailing(self.m_fastAccessInterval);
        io.trailing(self.m_sdkVersion, self.m_hostValue);
        io.trailing(self.m_reserved3);
    }
};

/// The answer to the older login; nothing in it is acted on.
struct PLoginVpRes : Message<PLoginVpRes> {
    static constexpr u32 kUri = makeUri(2, ServerType::kVideoLogin);

    u64 m_reserved1 = 0;
    u64 m_reserved2 = 0;
    u32 m_reserved3 = 0;
    u16 m_reserved4 = 0;
    u8 m_reserved5 = 0;
    u16 m_reserved6 = 0;
    u16 m_reserved7 = 0;
    u8 m_reserved8 = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_reserved1, self.m_reserved2, self.m_reserved3, self.m_reserved4, self.m_reserved5,
           self.m_reserved6, self.m_reserved7, self.m_reserved8);
    }
};

/// Tells the host which proxy serves a stream. It travels in an event, not on a link.
struct PReportVPInfo : Message<PReportVPInfo> {
    /// Keys of m_values.
    static constexpr u8 kProxyArea = 2;
    static constexpr u8 kProxyPort = 7;

    StreamGroupId m_streamGroupId;
    u32 m_proxyIp = 0;
    u16 m_proxyPort = 0;
    std::map<u8, u32> m_values;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_proxyIp, self.m_proxyPort, self.m_values);
    }
};

struct LeaveVideoProxy3 : Message<LeaveVideoProxy3> {
    static constexpr u32 kTcpUri = makeUri(10425, ServerType::kMediaProxy);
    static constexpr u32 kUdpUri = makeUri(10426, ServerType::kMediaProxy);

    std::set<StreamGroupId> m_streamGroupIds;
    u64 m_uid = 0;
    u32 m_reserved = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupIds, self.m_uid, self.m_reserved);
    }
};

struct PVideoProxyPing3 : Message<PVideoProxyPing3> {
    static constexpr u32 kUri = makeUri(10428, ServerType::kMediaProxy);

    u64 m_uid = 0;
    u32 m_stamp = 0;
    u32 m_reserved1 = 0;
    u32 m_uplinkBw = 0;
    u16 m_peers = 10;
    bool m_passPunch = true;
    u32 m_reserved2 = 0;
    u8 m_linkId = 0;
    u8 m_reserved3 = 0;
    std::set<StreamGroupId> m_streamGroupIds;  ///< Left off the wire when empty.

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_stamp, self.m_reserved1, self.m_uplinkBw, self.m_peers,
           self.m_passPunch);
        io.trailing(self.m_reserved2, self.m_linkId, self.m_reserved3);
        if (kIsReading<decltype(io)> || !self.m_streamGroupIds.empty()) {
            io.trailing(self.m_streamGroupIds);
        }
    }
};

struct PVideoProxyPingRes4 : Message<PVideoProxyPingRes4> {
    static constexpr u32 kUri = makeUri(10483, ServerType::kMediaProxy);

    /// The value of m_peerType when the proxy does not know this client as logged in.
    static constexpr u8 kPeerNotLogin = 2;

    u32 m_stampc = 0;  ///< The ping's stamp, echoed.
    u32 m_stamps = 0;  ///< The proxy's stamp.
    u32 m_reserved1 = 0;
    u32 m_wanIp = 0;
    u16 m_wanPort = 0;
    u32 m_reserved2 = 0;
    u8 m_peerType = 0;
    u32 m_stampMs = 0;  ///< The proxy's time in milliseconds.

    /// Each generation of proxies sends a tail of its own, and only the exact length tells which.
    static void readTail(auto& io, auto& self) {
        self.m_wanIp = self.m_reserved2 = self.m_stampMs = 0;
        self.m_wanPort = 0;
        self.m_peerType = 0;
        switch (io.size()) {
            case 4:
                io(self.m_reserved2);
                break;
            case 10:
            case 11:
            case 15:
                io(self.m_wanIp, self.m_wanPort, self.m_reserved2);
                io.trailing(self.m_peerType);
                io.trailing(self.m_stampMs);
                break;
            default:
                break;
        }
    }

    static void fields(auto& io, auto& self) {
        io(self.m_stampc, self.m_stamps, self.m_reserved1);
        if constexpr (kIsReading<decltype(io)>) {
            readTail(io, self);
        } else {
            io(self.m_wanIp, self.m_wanPort, self.m_reserved2, self.m_peerType, self.m_stampMs);
        }
    }
};

/// Finds out whether UDP gets through.
struct PVideoProxyTest3 : Message<PVideoProxyTest3> {
    static constexpr u32 kUri = makeUri(10435, ServerType::kMediaProxy);

    StreamGroupId m_streamGroupId;
    u64 m_uid = 0;
    u32 m_stamp = 0;

    static void fields(auto& io, auto& self) { io(self.m_streamGroupId, self.m_uid, self.m_stamp); }
};

/// The test, echoed.
struct PVideoProxyTestRes : PVideoProxyTest3 {
    static constexpr u32 kUri = makeUri(10436, ServerType::kMediaProxy);
};

/// Tells the proxy the round trip of the link on which a stream is published, in both fields.
struct PVideoLinkCheck : Message<PVideoLinkCheck> {
    static constexpr u32 kUri = makeUri(10427, ServerType::kMediaProxy);

    u64 m_uid = 0;
    StreamGroupId m_streamGroupId;
    u32 m_rtt1 = 0;
    u32 m_rtt2 = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_streamGroupId, self.m_rtt1, self.m_rtt2);
    }
};

/// Orders the client over to other proxies.
struct PForceConnectVideoProxy3 : Message<PForceConnectVideoProxy3> {
    static constexpr u32 kUri = makeUri(10490, ServerType::kMediaProxy);

    StreamGroupId m_streamGroupId;
    u32 m_interval = 0;
    std::vector<MediaProxyAddr> m_proxies;
    u8 m_status = 0;
    std::vector<ProxyAddrInfo> m_proxyInfos;
    u8 m_reserved = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_streamGroupId, self.m_interval, self.m_proxies, self.m_status, self.m_proxyInfos,
           self.m_reserved);
    }
};

/// One stream group that a presenter wants allocated.
struct PFetchAnchorStreamGroupIdItem {
    u8 m_kind = 0;   ///< The stream type.
    u16 m_code = 0;  ///< The codec type.
    u16 m_value = 0;
    u64 m_subSid = 0;
    u64 m_reserved1 = 0;
    u64 m_reserved2 = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_kind, self.m_code, self.m_value, self.m_subSid, self.m_reserved1,
           self.m_reserved2);
    }
};

struct PFetchAnchorStreamGroupId : Message<PFetchAnchorStreamGroupId> {
    static constexpr u32 kUri = makeUri(22075, ServerType::kMediaProxy);

    u64 m_uid = 0;
    /// By stream name.
    std::map<std::string, std::vector<PFetchAnchorStreamGroupIdItem>> m_streams;
    u32 m_appId = 0;
    u32 m_ip = 0;  ///< Network order.
    u32 m_stamp = 0;
    u32 m_sdkVersion = 0;
    std::string m_clientIpText;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_streams, self.m_appId, self.m_ip, self.m_stamp, self.m_sdkVersion,
           self.m_clientIpText);
    }
};

struct PFetchAudienceStreamGroupIdKey {
    u8 m_isAudienceFlag = 0;
    u16 m_value1 = 0;  ///< This and the next both repeat the 16-bit value of the host's request.
    u16 m_value2 = 0;
    u32 m_reserved = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_isAudienceFlag, self.m_value1, self.m_value2, self.m_reserved);
    }
};

struct PFetchAudienceStreamGroupIdItem {
    u64 m_subSid = 0;
    PFetchAudienceStreamGroupIdKey m_key;

    static void fields(auto& io, auto& self) { io(self.m_subSid, self.m_key); }
};

struct PFetchAudienceStreamGroupId : Message<PFetchAudienceStreamGroupId> {
    static constexpr u32 kUri = makeUri(22077, ServerType::kMediaProxy);

    u64 m_uid = 0;
    std::map<std::string, PFetchAudienceStreamGroupIdItem> m_streams;  ///< By stream name.
    u32 m_appId = 0;
    u32 m_ip = 0;  ///< Network order.
    u32 m_stamp = 0;
    u32 m_sdkVersion = 0;
    u8 m_useCase = 0;
    std::string m_clientIpText;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_streams, self.m_appId, self.m_ip, self.m_stamp, self.m_sdkVersion,
           self.m_useCase, self.m_clientIpText);
    }
};

/// The layout of the answers to both fetches.
struct PFetchStreamGroupIdRes : Message<PFetchStreamGroupIdRes> {
    u64 m_uid = 0;
    u32 m_appId = 0;
    u32 m_reserved1 = 0;
    u32 m_reserved2 = 0;
    std::map<std::string, std::set<StreamGroupId>> m_streamName2StreamIdsMap;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_appId, self.m_reserved1, self.m_reserved2,
           self.m_streamName2StreamIdsMap);
    }
};

struct PFetchAnchorStreamGroupIdRes : PFetchStreamGroupIdRes {
    static constexpr u32 kUri = makeUri(32076, ServerType::kMediaProxy);
};

struct PFetchAudienceStreamGroupIdRes : PFetchStreamGroupIdRes {
    static constexpr u32 kUri = makeUri(22078, ServerType::kMediaProxy);
};

}  // namespace VXMediaTrans
