#pragma once

// The answers to requests for video proxies. The host asks and passes the answers in.

#include <map>
#include <string>
#include <vector>

#include "protocol/wire/message.h"
#include "protocol/wire/proxy_addr_info.h"
#include "protocol/wire/stream_group_id.h"

namespace VXMediaTrans {

/// One stream group and the proxies that serve it.
struct StreamAllocateInfo {
    StreamGroupId m_sgid;
    std::vector<ProxyAddrInfo> m_videoProxyInfo;
    std::string m_text;

    static void fields(auto& io, auto& self) {
        io(self.m_sgid, self.m_videoProxyInfo, self.m_text);
    }
};

/// What every answer says about the request, after its list of streams.
struct ProxyListOutcome {
    /// Values of m_result. Any other counts as success.
    static constexpr u32 kAllocated = 0;
    static constexpr u32 kInvalid = 1;
    static constexpr u32 kNoMatchingProxy = 2;
    /// The value of m_retryType with which the service turns the request away for now.
    static constexpr u8 kRetryOnly = 3;

    u32 m_appId = 0;
    u32 m_reserved1 = 0;
    u32 m_reserved2 = 0;
    u32 m_reserved3 = 0;
    u32 m_reserved4 = 0;
    u8 m_retryType = 0;
    u16 m_retryFreq = 0;
    u32 m_result = 0xFFFFFFFF;
    u32 m_reserved5 = 0;
    u32 m_reserved6 = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_appId, self.m_reserved1, self.m_reserved2, self.m_reserved3, self.m_reserved4,
           self.m_retryType, self.m_retryFreq, self.m_result, self.m_reserved5, self.m_reserved6);
    }
};

struct PAudienceGetProxyListRsp : Message<PAudienceGetProxyListRsp>, ProxyListOutcome {
    static constexpr u32 kUri = makeUri(2072, ServerType::kMediaProxy);

    u64 m_uid = 0;
    std::map<std::string, std::vector<StreamAllocateInfo>> m_allocatedStreams;  ///< By stream name.
    std::string m_reservedText;
    u8 m_intervalMin = 0;  ///< Bounds of the wait before the next request.
    u8 m_intervalMax = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid);
        io.merging(self.m_allocatedStreams);
        ProxyListOutcome::fields(io, self);
        io.trailing(self.m_reservedText);
        io.trailing(self.m_intervalMin, self.m_intervalMax);
    }
};

/// It names no stream: the one of the request applies.
struct PPresenterGetProxyListRsp : Message<PPresenterGetProxyListRsp>, ProxyListOutcome {
    static constexpr u32 kUri = makeUri(2070, ServerType::kMediaProxy);

    u64 m_uid = 0;
    std::vector<StreamAllocateInfo> m_allocatedStreams;
    u8 m_intervalMin = 0;  ///< Bounds of the wait before the next request.
    u8 m_intervalMax = 0;

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_allocatedStreams);
        ProxyListOutcome::fields(io, self);
        io.trailing(self.m_intervalMin, self.m_intervalMax);
    }
};

/// Comes through the host, and also from a CDN proxy over its own link.
struct PCDNGetProxyListRsp : Message<PCDNGetProxyListRsp>, ProxyListOutcome {
    static constexpr u32 kUri = makeUri(601, ServerType::kCdnProxy);

    u64 m_uid = 0;
    std::vector<ProxyListRecord> m_allocatedStreams;
    std::string m_reservedText;
    u32 m_loggedAppId = 0;  ///< The app id of the log lines; events carry m_appId.

    static void fields(auto& io, auto& self) {
        io(self.m_uid, self.m_allocatedStreams);
        ProxyListOutcome::fields(io, self);
        io.trailing(self.m_reservedText);
        io.trailing(self.m_loggedAppId);
    }
};

/// The uri of the uniform list answer, which this module does not understand.
inline constexpr u32 kUniformProxyListUri = makeUri(22070, ServerType::kMediaProxy);

}  // namespace VXMediaTrans
