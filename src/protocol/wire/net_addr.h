#pragma once

#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// A proxy's address as the links and the address pool keep it, with their notes on it. It is
/// filled from a ProxyAddrInfo or a MediaProxyAddr and never travels itself.
struct NetAddr {
    static constexpr u32 kDefaultIspType = 2;

    u32 m_ip = 0;  ///< Network order; 0 is no address.
    bool m_used = false;
    bool m_isVipProxy = false;
    u32 m_ispType = kDefaultIspType;
    u32 m_ispInfo = 0;  ///< Operator and area code as received; m_ispType is its upper part.
    u32 m_oriUserArea = 0;
    u32 m_dstUserArea = 0;
    u32 m_rtt = 0;  ///< Milliseconds in the pool; a link counts its failures here, in its own copy.
    bool m_inReserve = false;
    bool m_loginOk = false;
    bool m_tcpTimedOut = false;
    bool m_udpOff = false;
    std::vector<u16> m_tcpPorts;
    std::vector<u16> m_udpPorts;

    /// The same ip and the same ports in the same order; the notes do not count.
    bool operator==(const NetAddr& other) const {
        return m_ip == other.m_ip && m_tcpPorts == other.m_tcpPorts &&
               m_udpPorts == other.m_udpPorts;
    }
};

}  // namespace VXMediaTrans
