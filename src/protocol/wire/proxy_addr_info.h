#pragma once

#include <map>
#include <string>
#include <vector>

#include <vxmediatrans/types.h>

#include "protocol/wire/cdn_group_id.h"

namespace VXMediaTrans {

/// A proxy as the audio servers and the older video messages describe it.
struct MediaProxyAddr {
    u32 m_ip = 0;  ///< Network order; 0 is no address.
    std::vector<u16> m_tcpPorts;
    std::vector<u16> m_udpPorts;

    static void fields(auto& io, auto& self) { io(self.m_ip, self.m_tcpPorts, self.m_udpPorts); }
};

/// A proxy as the video and CDN servers describe it.
struct ProxyAddrInfo {
    /// Keys of m_extensions.
    static constexpr u8 kIspInfo = 2;
    static constexpr u8 kIsVip = 4;
    static constexpr u8 kOriUserArea = 5;
    static constexpr u8 kDstUserArea = 6;

    u32 m_ip = 0;  ///< Network order; 0 is no address.
    std::vector<u16> m_tcpPorts;
    std::vector<u16> m_udpPorts;
    std::map<u8, u32> m_extensions;

    /// A missing key reads as 0.
    u32 extension(u8 key) const {
        const auto found = m_extensions.find(key);
        return found == m_extensions.end() ? 0 : found->second;
    }

    static void fields(auto& io, auto& self) {
        io(self.m_ip, self.m_tcpPorts, self.m_udpPorts, self.m_extensions);
    }
};

/// One stream's entry in a list of CDN proxies. Only the group and the proxies are acted on.
struct ProxyListRecord {
    CdnGroupId m_cdnGroupId;
    std::vector<ProxyAddrInfo> m_proxies;
    std::string m_reservedText1;
    u64 m_reserved1 = 0;
    u64 m_reserved2 = 0;
    u64 m_reserved3 = 0;
    u32 m_reserved4 = 0;
    u32 m_reserved5 = 0;
    std::string m_reservedText2;

    static void fields(auto& io, auto& self) {
        io(self.m_cdnGroupId, self.m_proxies, self.m_reservedText1, self.m_reserved1,
           self.m_reserved2, self.m_reserved3, self.m_reserved4, self.m_reserved5,
           self.m_reservedText2);
    }
};

}  // namespace VXMediaTrans
