/*
 * Formats IPv4 and IPv6 addresses as text, resolves host names and picks a local address. The
 * resolving functions all end in `resolveHostAddr`, which asks the platform and takes one of the
 * results; `parseIpv4` puts a check in front of it and `resolveHostIPv4` a log line behind it.
 */
#include "foundation/system/address_utils.h"

#include <algorithm>
#include <array>
#include <vector>

#include "foundation/byte_io.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/text/text_utils.h"
#include "platform/host_address.h"

namespace VXMediaTrans {
namespace {

// 169.254.x.x is the range that machines assign to themselves when no address was given to them,
// and it is not routed beyond the local link.
bool isLinkLocal(u32 ip) {
    return (ip & makeIpv4(255, 255, 0, 0)) == makeIpv4(169, 254, 0, 0);
}

}  // namespace

std::string ipToString(u32 ip) {
    const auto octet = [ip](int index) { return static_cast<int>(ip >> (8 * index) & 0xff); };
    return formatText("%d.%d.%d.%d", octet(0), octet(1), octet(2), octet(3));
}

std::string ipToBracketString(u32 ip) {
    return '[' + ipToString(ip) + ']';
}

std::string ipv6ToString(std::span<const u8, 16> address) {
    ByteReader reader(address);
    std::string text = "[";
    while (reader.remaining() > sizeof(u32)) {
        text += formatText("%hx.", reader.readLe<u16>());
    }
    return text + ipToString(reader.readLe<u32>()) + ']';
}

const char* ipStackName(u32 stackKind) {
    constexpr std::array kNames = {"[stack-none]", "[stack-ipv4]", "[stack-ipv6]", "[stack-dual]"};
    return stackKind < kNames.size() ? kNames[stackKind] : "[stack-unknown]";
}

bool isDottedIPv4(std::string_view text) {
    return text.find_first_not_of("0123456789.") == std::string_view::npos &&
           std::ranges::count(text, '.') == 3;
}

std::optional<u32> parseIpv4(const std::string& text) {
    // The check keeps host names away from the lookup, which could block on them.
    return isDottedIPv4(text) ? resolveHostAddr(text) : std::nullopt;
}

std::optional<u32> resolveHostAddr(const std::string& host) {
    const std::vector<u32> addresses = platform::lookUpIpv4(host, isDottedIPv4(host));
    if (addresses.empty()) {
        return std::nullopt;
    }
    return addresses[randomUint32() % addresses.size()];
}

bool resolveHostIPv4(const std::string& host, u32& ip) {
    const std::optional<u32> address = resolveHostAddr(host);
    ip = address.value_or(0);
    logMessage(kLogInfo, "[flvdbg] getaddr host %s, %llu.%d.", host.c_str(), u64{ip},
               int{address.has_value()});
    return address.has_value();
}

u32 getLocalIp() {
    const std::vector<u32> addresses = platform::interfaceIpv4Addresses();
    if (addresses.empty()) {
        return kLoopbackIp;
    }
    // Takes the first address that is not link-local, and settles for a link-local one only when
    // there is nothing else.
    const auto routable = std::ranges::find_if_not(addresses, isLinkLocal);
    return routable != addresses.end() ? *routable : addresses.front();
}

}  // namespace VXMediaTrans
