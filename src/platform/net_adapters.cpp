/*
 * Lists the IPv4 addresses of the adapters with their flags translated into IfAddr's own bits, and
 * tells from sysfs whether an adapter is wireless. An adapter with several IPv4 addresses appears
 * once for each.
 */
#include "platform/net_adapters.h"

#include <cstring>
#include <filesystem>
#include <memory>

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace VXMediaTrans::platform {

namespace {

constexpr std::uint32_t kHostMask = 0xffffffff;

std::uint32_t ipOf(const sockaddr* address) {
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, address, sizeof ipv4);
    return ipv4.sin_addr.s_addr;
}

std::uint32_t flagsOf(unsigned systemFlags) {
    // An adapter that is switched on but has no carrier is of no use.
    const bool up = (systemFlags & IFF_UP) != 0 && (systemFlags & IFF_RUNNING) != 0;
    // An adapter that is up, running and capable of multicast gives 0x1 | 0x10 = 0x11; without a
    // carrier it keeps only 0x10.
    return (up ? IfAddr::kUp : 0) | ((systemFlags & IFF_LOOPBACK) != 0 ? IfAddr::kLoopback : 0) |
           ((systemFlags & IFF_MULTICAST) != 0 ? IfAddr::kMulticast : 0);
}

}  // namespace

std::optional<std::vector<IfAddr>> getIfAddrs() {
    ifaddrs* first = nullptr;
    if (::getifaddrs(&first) != 0) {
        return std::nullopt;
    }
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> list(first, &::freeifaddrs);

    std::vector<IfAddr> addresses;
    for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        // A missing or zero mask becomes the host mask, so the address forms a network of its own
        // instead of one that matches everything.
        const std::uint32_t mask = entry->ifa_netmask != nullptr ? ipOf(entry->ifa_netmask) : 0;
        addresses.push_back({entry->ifa_name, flagsOf(entry->ifa_flags), ipOf(entry->ifa_addr),
                             mask != 0 ? mask : kHostMask});
    }
    return addresses;
}

bool isWirelessAdapter(const std::string& name) {
    // An address label such as "wlp3s0:1" belongs to the device before the colon.
    const auto device = std::filesystem::path("/sys/class/net") / name.substr(0, name.find(':'));
    std::error_code ignored;
    // The error_code overload does not throw on a failed lookup, which then counts as not
    // wireless.
    return std::filesystem::exists(device / "wireless", ignored) ||
           std::filesystem::exists(device / "phy80211", ignored);
}

}  // namespace VXMediaTrans::platform
