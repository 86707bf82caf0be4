#pragma once

#include <cstdint>
#include <string>
#include <vector>

// All addresses are in network byte order.
namespace VXMediaTrans::platform {

/// Asks the system's resolver, which may block unless `numericOnly` is set. Empty on failure.
std::vector<std::uint32_t> lookUpIpv4(const std::string& host, bool numericOnly);

/// The addresses of the interfaces that are up, loopback excluded. Never blocks.
std::vector<std::uint32_t> interfaceIpv4Addresses();

/// The next hop of the default route with the lowest metric; 0 when there is none.
std::uint32_t defaultGatewayIpv4();

}  // namespace VXMediaTrans::platform
