/*
 * Converts the proxy entries of server messages into NetAddr values, without keeping any state.
 * Both entry types pass through appendIfUsable, which copies the ip and the ports and hands back
 * the new element, so that its caller adds the fields its own source has. The plain conversion is
 * the audio one with an empty flag list.
 */
#include "core/state/proxy_addr_lists.h"

#include <string>

#include "foundation/log.h"
#include "foundation/system/address_utils.h"

namespace VXMediaTrans {

namespace {

// The ISP type is what remains of the ISP info above its low four bits: info 0x23 gives type 2.
constexpr u32 kIspTypeShift = 4;

/// The appended address, or null for an entry that cannot be connected to.
NetAddr* appendIfUsable(std::vector<NetAddr>& addrs, const auto& entry) {
    if (entry.m_ip == 0 || entry.m_tcpPorts.empty() || entry.m_udpPorts.empty()) {
        return nullptr;
    }
    // The pointer returned from here is good only until the next append, which may move the
    // elements; the callers fill in their fields before they go on.
    NetAddr& addr = addrs.emplace_back();
    addr.m_ip = entry.m_ip;
    addr.m_tcpPorts = entry.m_tcpPorts;
    addr.m_udpPorts = entry.m_udpPorts;
    return &addr;
}

std::string portsText(const std::vector<u16>& ports) {
    std::string text;
    for (const u16 port : ports) {
        text += std::to_string(port) + " ";
    }
    return text;
}

}  // namespace

std::vector<NetAddr> convertProxyAddrs(const std::vector<MediaProxyAddr>& entries) {
    return convertAudioProxyAddrs3(entries, {});
}

std::vector<NetAddr> convertAudioProxyAddrs3(const std::vector<MediaProxyAddr>& entries,
                                             const std::vector<u8>& vipFlags) {
    std::vector<NetAddr> addrs;
    addrs.reserve(entries.size());
    for (size_t index = 0; index < entries.size(); ++index) {
        if (NetAddr* addr = appendIfUsable(addrs, entries[index])) {
            // The index counts source entries, not results, so a dropped entry does not shift the
            // flags. With flags {0, 1} and a first entry without ip, the only address returned is
            // the second entry's and is a VIP proxy.
            addr->m_isVipProxy = index < vipFlags.size() && vipFlags[index] != 0;
        }
    }
    return addrs;
}

std::vector<NetAddr> convertVideoProxyAddrs(const std::vector<ProxyAddrInfo>& entries) {
    std::vector<NetAddr> addrs;
    addrs.reserve(entries.size());
    for (const ProxyAddrInfo& entry : entries) {
        if (NetAddr* addr = appendIfUsable(addrs, entry)) {
            addr->m_isVipProxy = entry.extension(ProxyAddrInfo::kIsVip) != 0;
            addr->m_ispInfo = entry.extension(ProxyAddrInfo::kIspInfo);
            addr->m_ispType = addr->m_ispInfo >> kIspTypeShift;
            addr->m_oriUserArea = entry.extension(ProxyAddrInfo::kOriUserArea);
            addr->m_dstUserArea = entry.extension(ProxyAddrInfo::kDstUserArea);
        }
    }
    return addrs;
}

void printProxyAddr(const char* prefix, const NetAddr& addr) {
    logMessage(kLogInfo,
               "%s recv proxy address ip: %s tcpPorts: [%s] udpPorts: [%s] isVipProxy:%uIspType:%u "
               "oriUserArea:%u dstUserArea:%u",
               prefix, ipToBracketString(addr.m_ip).c_str(), portsText(addr.m_tcpPorts).c_str(),
               portsText(addr.m_udpPorts).c_str(), addr.m_isVipProxy, addr.m_ispType,
               addr.m_oriUserArea, addr.m_dstUserArea);
}

}  // namespace VXMediaTrans
