#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace VXMediaTrans::platform {

/// One IPv4 address of a network adapter.
struct IfAddr {
    static constexpr std::uint32_t kUp = 0x1;
    static constexpr std::uint32_t kLoopback = 0x4;
    static constexpr std::uint32_t kMulticast = 0x10;

    std::string name;
    std::uint32_t flags = 0;
    std::uint32_t ip = 0;       ///< Network byte order.
    std::uint32_t netmask = 0;  ///< Network byte order.
};

/// The IPv4 addresses of all adapters in the system's order; nothing when the query fails.
std::optional<std::vector<IfAddr>> getIfAddrs();

/// Whether the adapter of that name is a Wi-Fi device, whatever it is called.
bool isWirelessAdapter(const std::string& name);

}  // namespace VXMediaTrans::platform
