#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <vxmediatrans/types.h>

// An IPv4 address is a u32 in network byte order, so its first octet is the low byte.
namespace VXMediaTrans {

constexpr u32 makeIpv4(u8 first, u8 second, u8 third, u8 fourth) {
    return u32{first} | u32{second} << 8 | u32{third} << 16 | u32{fourth} << 24;
}

constexpr u32 kLoopbackIp = makeIpv4(127, 0, 0, 1);

/// "10.0.0.1".
std::string ipToString(u32 ip);

/// "[10.0.0.1]", the form of log lines.
std::string ipToBracketString(u32 ip);

/// For log lines only: six groups in the machine's byte order, then four decimal octets.
std::string ipv6ToString(std::span<const u8, 16> address);

/// Names an IP stack kind: 0 none, 1 IPv4, 2 IPv6, 3 both.
const char* ipStackName(u32 stackKind);

/// Only digits and exactly three dots; the numbers are not checked.
bool isDottedIPv4(std::string_view text);

/// The address of a numeric text. Never blocks.
std::optional<u32> parseIpv4(const std::string& text);

/// One of the host's addresses, chosen at random to spread the load. Blocks while a name is looked
/// up.
std::optional<u32> resolveHostAddr(const std::string& host);

/// `resolveHostAddr` with a log line; `ip` is 0 on failure.
bool resolveHostIPv4(const std::string& host, u32& ip);

/// The address of a network interface of this machine; loopback when there is no other. Never
/// blocks.
u32 getLocalIp();

}  // namespace VXMediaTrans
