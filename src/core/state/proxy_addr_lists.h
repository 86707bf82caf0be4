#pragma once

#include <vector>

#include "protocol/wire/net_addr.h"
#include "protocol/wire/proxy_addr_info.h"

// The servers' proxy lists as addresses for the pool. The order is kept, and an entry without an
// ip, a TCP port or a UDP port is left out.
namespace VXMediaTrans {

std::vector<NetAddr> convertProxyAddrs(const std::vector<MediaProxyAddr>& entries);
/// The flags go with the entries by position; an entry beyond them is no VIP proxy.
std::vector<NetAddr> convertAudioProxyAddrs3(const std::vector<MediaProxyAddr>& entries,
                                             const std::vector<u8>& vipFlags);
std::vector<NetAddr> convertVideoProxyAddrs(const std::vector<ProxyAddrInfo>& entries);

void printProxyAddr(const char* prefix, const NetAddr& addr);

}  // namespace VXMediaTrans
