#pragma once

#include <string>

#include <vxmediatrans/types.h>

#include "platform/socket.h"

namespace VXMediaTrans {

/// An address of the connection layer, with the IP stack kind in force when it was made. All
/// sockets are IPv4 sockets; the kind only names the stack in log lines.
class SockAddr {
public:
    /// The any-address with port 0.
    SockAddr();
    /// @param ip network byte order. @param port host byte order.
    SockAddr(u32 ip, u16 port);
    explicit SockAddr(platform::Endpoint endpoint);

    /// Network byte order.
    u32 getIp() const { return m_endpoint.ip; }
    u16 getHostPort() const { return m_endpoint.port; }
    platform::Endpoint endpoint() const { return m_endpoint; }

    std::string ipText() const;
    const char* stackName() const;
    /// Compares the addresses alone, not the ports.
    bool differs(const SockAddr& other) const { return getIp() != other.getIp(); }

private:
    u32 m_stackKind;
    platform::Endpoint m_endpoint;
};

}  // namespace VXMediaTrans
