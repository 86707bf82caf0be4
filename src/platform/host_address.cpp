/*
 * Answers three questions about IPv4 addresses: what a host name resolves to, which addresses the
 * running interfaces have, and where the default route leads. The functions are independent and
 * keep no state; each asks the system afresh and reports failure as an empty list or 0. Lists
 * allocated by the system are owned by a unique_ptr, so they are freed on every return.
 */
#include "platform/host_address.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>

namespace VXMediaTrans::platform {
namespace {

// The caller must have made sure that the address is IPv4, since the family is not looked at here.
std::uint32_t ipv4Of(const sockaddr* address) {
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, address, sizeof(ipv4));
    return ipv4.sin_addr.s_addr;
}

}  // namespace

std::vector<std::uint32_t> lookUpIpv4(const std::string& host, bool numericOnly) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // or each address is listed once per socket type
    // With this flag a host name that is not a literal address is rejected without a query, which
    // yields an empty list.
    hints.ai_flags = numericOnly ? AI_NUMERICHOST : 0;
    addrinfo* first = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &first) != 0) {
        return {};
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(first, &::freeaddrinfo);

    std::vector<std::uint32_t> addresses;
    for (const addrinfo* entry = first; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_addrlen == sizeof(sockaddr_in)) {
            addresses.push_back(ipv4Of(entry->ai_addr));
        }
    }
    return addresses;
}

std::vector<std::uint32_t> interfaceIpv4Addresses() {
    ifaddrs* first = nullptr;
    if (::getifaddrs(&first) != 0) {
        return {};
    }
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(first, &::freeifaddrs);

    std::vector<std::uint32_t> addresses;
    for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
        const bool running = (entry->ifa_flags & IFF_RUNNING) != 0;
        const bool loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        // An interface without an address is listed with a null pointer, so that test has to come
        // before the family.
        const bool ipv4 = entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET;
        if (running && !loopback && ipv4) {
            addresses.push_back(ipv4Of(entry->ifa_addr));
        }
    }
    return addresses;
}

std::uint32_t defaultGatewayIpv4() {
    std::ifstream routes("/proc/net/route");
    std::uint32_t best = 0;
    unsigned bestMetric = 0;
    for (std::string line; std::getline(routes, line);) {
        // Interface, destination, gateway, flags, two counters, metric, mask.
        unsigned gateway = 0;
        unsigned metric = 0;
        unsigned mask = 0;
        // Skipped fields do not count, so 3 means that gateway, metric and mask were all read; the
        // heading line fails this. A mask of 0 matches every destination, and a gateway of 0 means
        // a route without a next hop.
        const bool isDefault = std::sscanf(line.c_str(), "%*s %*x %x %*x %*d %*d %u %x", &gateway,
                                           &metric, &mask) == 3 &&
                               mask == 0 && gateway != 0;
        // Of metrics 600 and 100 the second wins; on a tie the earlier line stays.
        if (isDefault && (best == 0 || metric < bestMetric)) {
            best = gateway;
            bestMetric = metric;
        }
    }
    return best;
}

}  // namespace VXMediaTrans::platform
