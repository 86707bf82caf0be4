#include "net/sock_addr.h"

#include "foundation/system/address_utils.h"
#include "net/ip_stack.h"

namespace VXMediaTrans {

SockAddr::SockAddr() : SockAddr(0, 0) {}

SockAddr::SockAddr(u32 ip, u16 port) : SockAddr(platform::Endpoint{ip, port}) {}

SockAddr::SockAddr(platform::Endpoint endpoint)
    : m_stackKind(getIpStackType()), m_endpoint(endpoint) {}

std::string SockAddr::ipText() const {
    return ipToBracketString(getIp());
}

const char* SockAddr::stackName() const {
    return ipStackName(m_stackKind);
}

}  // namespace VXMediaTrans
