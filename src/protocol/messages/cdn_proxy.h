#pragma once

// Between a viewer and the CDN proxy that organises the peer-assisted distribution of a stream.

#include <map>
#include <set>
#include <string>
#include <vector>

#include "protocol/wire/cdn_group_id.h"
#include "protocol/wire/message.h"
#include "protocol/wire/proxy_addr_info.h"

namespace VXMediaTrans {

/// The login at a CDN proxy.
struct PCdnP2PUserRegister : Message<PCdnP2PUserRegister> {
    static constexpr u32 kUri = makeUri(206, ServerType::kCdnProxy);

    CdnGroupId m_cdnGroupId;
    u64 m_uid = 0;
    u32 m_platform = 0;
    u8 m_reserved1 = 0;
    std::vector<u32> m_localIps;
    u16 m_localPort = 0;
    std::string m_reservedText;
    u32 m_reserved2 = 0;
    std::string m_sdkVersion;  ///< In decimal.
    u8 m_lineId = 0;
    u8 m_fixedCdnStreamCount = 0;
    u32 m_codeRate = 0;  ///< Bit/s.
    u8 m_isFirstRegister = 0;
    u8 m_maxSubStreamCount = 0;
    u16 m_protocolVersion = 0;
    u32 m_appId = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_cdnGroupId, self.m_uid, self.m_platform, self.m_reserved1, self.m_localIps,
           self.m_localPort, self.m_reservedText, self.m_reserved2);
        io.trailing(self.m_sdkVersion);
        io.trailing(self.m_lineId);
        io.trailing(self.m_fixedCdnStreamCount);
        io.trailing(self.m_codeRate);
        io.trailing(self.m_isFirstRegister);
        io.trailing(self.m_maxSubStreamCount);
        io.trailing(self.m_protocolVersion);
        io.trailing(self.m_appId);
    }
};

struct PCdnP2PUserRegisterRes : Message<PCdnP2PUserRegisterRes> {
    static constexpr u32 kUri = makeUri(207, ServerType::kCdnProxy);

    /// A bit of m_flags.
    static constexpr u32 kCycleCheckAndCompeteSubscribe = 1 << 0;

    CdnGroupId m_cdnGroupId;
    u64 m_uid = 0;
    u8 m_result = 0;  ///< 0 accepts the viewer.
    u32 m_wanIp = 0;  ///< The viewer's address as the proxy sees it.
    u16 m_wanPort = 0;
    std::map<u8, u32> m_debugFlags;
    /// The sub-streams that this viewer is to take from the CDN.
    std::vector<u8> m_fixedCdnStreams;
    u8 m_subStreamCount = 0;
    u32 m_flags = 0;
    std::set<u16> m_ports;
    u32 m_appId = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_cdnGroupId, self.m_uid, self.m_result, self.m_wanIp, self.m_wanPort);
        io.trailing(self.m_debugFlags, self.m_fixedCdnStreams);
        io.trailing(self.m_subStreamCount);
        io.trailing(self.m_flags);
        io.trailing(self.m_ports);
        io.trailing(self.m_appId);
    }
};

struct PCdnP2PUserUnregister : Message<PCdnP2PUserUnregister> {
    static constexpr u32 kUri = makeUri(3008, ServerType::kCdnProxy);

    CdnGroupId m_cdnGroupId;
    u64 m_uid = 0;
    u32 m_platform = 0;
    u8 m_reserved = 0;
    u8 m_lineId = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_cdnGroupId, self.m_uid, self.m_platform, self.m_reserved, self.m_lineId);
    }
};

struct PCdnProxyPing : Message<PCdnProxyPing> {
    static constexpr u32 kUri = makeUri(102, ServerType::kCdnProxy);

    u32 m_appId = 0;
    u64 m_uid = 0;
    u64 m_topSid = 0;
    u32 m_stampc = 0;
    u32 m_reserved = 0;
    u32 m_uplinkBw = 0;
    u16 m_peers = 0;
    bool m_punched = false;
    u8 m_lineId = 0;
    std::map<u8, u32> m_values;
    CdnGroupId m_cdnGroupId;

    static void fields(auto& io, auto& self) {
        io(self.m_appId, self.m_uid, self.m_topSid, self.m_stampc, self.m_reserved, self.m_uplinkBw,
           self.m_peers, self.m_punched);
        io.trailing(self.m_lineId);
        io.trailing(self.m_values);
        io.trailing(self.m_cdnGroupId);
    }
};

struct PCdnProxyPingRes : Message<PCdnProxyPingRes> {
    static constexpr u32 kUri = makeUri(103, ServerType::kCdnProxy);

    u32 m_appId = 0;
    u32 m_clientTime = 0;  ///< The ping's stamp, echoed.
    u32 m_reserved = 0;
    u32 m_rtt = 0;  ///< As the proxy measures it.
    u32 m_wanIp = 0;
    u16 m_wanPort = 0;
    u8 m_subscriberValue = 0;
    u32 m_serverTime = 0;
    std::map<u8, u32> m_debugFlags;
    u32 m_minBw = 0;  ///< This and the next two govern competing subscriptions.
    u8 m_remainStreamNum = 0;
    u32 m_snBw = 0;
    CdnGroupId m_cdnGroupId;

    static void fields(auto& io, auto& self) {
        io(self.m_appId, self.m_clientTime, self.m_reserved, self.m_rtt, self.m_wanIp,
           self.m_wanPort, self.m_subscriberValue, self.m_serverTime);
        io.trailing(self.m_debugFlags);
        io.trailing(self.m_minBw, self.m_remainStreamNum, self.m_snBw);
        io.trailing(self.m_cdnGroupId);
    }
};

/// Orders the viewer over to other proxies.
struct PCdnForceConnectVideoProxy : Message<PCdnForceConnectVideoProxy> {
    static constexpr u32 kUri = makeUri(213, ServerType::kCdnProxy);

    CdnGroupId m_cdnGroupId;
    u32 m_interval = 1000;
    u8 m_status = 0;
    std::vector<ProxyAddrInfo> m_proxies;
    u8 m_reserved = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_cdnGroupId, self.m_interval, self.m_status, self.m_proxies, self.m_reserved);
    }
};

struct PCdnP2PGetNodes : Message<PCdnP2PGetNodes> {
    static constexpr u32 kUri = makeUri(200, ServerType::kCdnProxy);

    u64 m_uid = 0;
    CdnGroupId m_cdnGroupId;
    u32 m_appId = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_cdnGroupId);
        io.trailing(self.m_appId);
    }
};

/// A peer as the proxy offers it.
struct PeerNodeRecord {
    u64 m_uid = 0;
    u32 m_wanIp = 0;
    u16 m_wanPort = 0;
    std::vector<u32> m_lanIps;
    u16 m_lanPort = 0;
    u16 m_nodeCount = 0;  ///< The number of its own peers; only the low byte counts.
    bool m_punched = false;
    u32 m_uplinkBw = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_wanIp, self.m_wanPort, self.m_lanIps, self.m_lanPort,
           self.m_nodeCount, self.m_punched, self.m_uplinkBw);
    }
};

struct PCdnP2PGetNodesRes : Message<PCdnP2PGetNodesRes> {
    static constexpr u32 kUri = makeUri(201, ServerType::kCdnProxy);

    CdnGroupId m_cdnGroupId;
    std::vector<PeerNodeRecord> m_nodes;
    u32 m_appId = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_cdnGroupId, self.m_nodes);
        io.trailing(self.m_appId);
    }
};

/// A punch, or under its other uri a ping, that the proxy relays to a peer.
struct PCdnP2PNodePunchThroughProxy : Message<PCdnP2PNodePunchThroughProxy> {
    static constexpr u32 kUri = makeUri(205, ServerType::kCdnProxy);
    static constexpr u32 kPingUri = makeUri(204, ServerType::kCdnProxy);

    CdnGroupId m_cdnGroupId;
    u64 m_fromUid = 0;
    u32 m_fromLocalIp = 0;
    u16 m_fromLocalPort = 0;
    u32 m_fromWanIp = 0;
    u16 m_fromWanPort = 0;
    u64 m_toUid = 0;
    u32 m_appId = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_cdnGroupId, self.m_fromUid, self.m_fromLocalIp, self.m_fromLocalPort,
           self.m_fromWanIp, self.m_fromWanPort, self.m_toUid);
        io.trailing(self.m_appId);
    }
};

/// Tells the proxy which sub-streams the viewer takes from the CDN.
struct PCdnP2PSubStreamSubscribe : Message<PCdnP2PSubStreamSubscribe> {
    static constexpr u32 kForceUri = makeUri(3006, ServerType::kCdnProxy);
    static constexpr u32 kFixedUri = makeUri(3007, ServerType::kCdnProxy);

    CdnGroupId m_cdnGroupId;
    u64 m_uid = 0;
    std::set<u8> m_subStreamIndexes;

    static void fields(auto& io, auto& self) {
        io(self.m_cdnGroupId, self.m_uid, self.m_subStreamIndexes);
    }
};

/// A publishing viewer asks whether it may take on a subscriber.
struct PCDNP2PSubscribeReq : Message<PCDNP2PSubscribeReq> {
    static constexpr u32 kUri = makeUri(3002, ServerType::kCdnProxy);

    CdnGroupId m_cdnGroupId;
    u64 m_publisherUid = 0;
    u64 m_subscriberUid = 0;
    u8 m_subStreamIndex = 0;
    u8 m_subStreamNum = 0;
    std::string m_requestCounter;  ///< The subscriber's, in decimal.
    u32 m_appId = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_cdnGroupId, self.m_publisherUid, self.m_subscriberUid, self.m_subStreamIndex,
           self.m_subStreamNum, self.m_requestCounter);
        io.trailing(self.m_appId);
    }
};

struct PSubscribeRes : Message<PSubscribeRes> {
    static constexpr u32 kUri = makeUri(3003, ServerType::kCdnProxy);

    CdnGroupId m_cdnGroupId;
    u64 m_publisherUid = 0;
    u64 m_subscriberUid = 0;
    u8 m_subStreamIndex = 0;
    u8 m_subStreamNum = 0;
    u8 m_result = 0;
    u32 m_appId = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_cdnGroupId, self.m_publisherUid, self.m_subscriberUid, self.m_subStreamIndex,
           self.m_subStreamNum, self.m_result);
        io.trailing(self.m_appId);
    }
};

/// A viewer competes for the right to take sub-streams from the CDN.
struct PCDNP2PCompeteSubscribeReq : Message<PCDNP2PCompeteSubscribeReq> {
    static constexpr u32 kUri = makeUri(3004, ServerType::kCdnProxy);

    CdnGroupId m_cdnGroupId;
    std::string m_sdkVersion;  ///< In decimal.
    u64 m_uid = 0;
    std::set<u8> m_subStreamIndexes;
    u32 m_uplinkBw = 0;
    u32 m_appId = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_cdnGroupId, self.m_sdkVersion, self.m_uid, self.m_subStreamIndexes,
           self.m_uplinkBw);
        io.trailing(self.m_appId);
    }
};

struct PCDNP2PCompeteSubscribeRes : Message<PCDNP2PCompeteSubscribeRes> {
    static constexpr u32 kUri = makeUri(3005, ServerType::kCdnProxy);

    CdnGroupId m_cdnGroupId;
    u64 m_uid = 0;
    u32 m_csMinBw = 0;
    std::set<u8> m_subStreamIndexes;
    u8 m_result = 0;
    u32 m_remainStreamNum = 0;
    u32 m_snBw = 0;
    u32 m_appId = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_cdnGroupId, self.m_uid, self.m_csMinBw, self.m_subStreamIndexes, self.m_result,
           self.m_remainStreamNum, self.m_snBw);
        io.trailing(self.m_appId);
    }
};

/// Says that a viewer has opened a sliced stream. It goes through the host's signal channel.
struct PCdnP2PUsrInfoStatics : Message<PCdnP2PUsrInfoStatics> {
    static constexpr u32 kUri = makeUri(106, ServerType::kCdnProxy);

    /// Keys of m_values.
    static constexpr u32 kKeySdkVersion = 60;
    static constexpr u32 kKeyTransVersion = 61;
    static constexpr u32 kKeyClientType = 160;

    u64 m_uid = 0;
    u64 m_topSid = 0;
    u64 m_subSid = 0;
    u32 m_codeRate = 0;
    u32 m_lineId = 0;
    u32 m_playTime = 0;
    bool m_p2pEnabled = false;
    std::map<u32, u32> m_values;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_topSid, self.m_subSid, self.m_codeRate, self.m_lineId,
           self.m_playTime, self.m_p2pEnabled, self.m_values);
    }
};

/// Reports a failed FLV pull.
struct PFlvErrReport : Message<PFlvErrReport> {
    static constexpr u32 kUri = makeUri(105, ServerType::kCdnProxy);

    CdnGroupId m_cdnGroupId;
    u64 m_uid = 0;
    u32 m_code = 0;
    std::string m_text;
    std::map<u32, u32> m_extras;

    static void fields(auto& io, auto& self) {
        io(self.m_cdnGroupId, self.m_uid, self.m_code, self.m_text, self.m_extras);
    }
};

}  // namespace VXMediaTrans
