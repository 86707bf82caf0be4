/*
 * Tracks which proxy addresses are free, in use or held back as the fastest. add() feeds the pool
 * and, while there is room, the reserve with separate copies, so a used mark set in one does not
 * show in the other. Links pick from the pool through the getUnused family and mark their choice
 * with setUsed(), whereas getBestReserve() marks its pick itself. Measurements come back through
 * updateReserveRtt(). The proxy cache is apart from both lists: importing from it adds nothing to
 * the pool.
 */
#include "core/state/proxy_ip_mgr.h"

#include <algorithm>

#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "video/link/video_proxy_cache.h"

namespace VXMediaTrans {

namespace {

NetAddr* findByIp(std::vector<NetAddr>& addrs, u32 ip) {
    const auto found = std::ranges::find(addrs, ip, &NetAddr::m_ip);
    return found != addrs.end() ? &*found : nullptr;
}

std::vector<NetAddr> firstUnused(const std::vector<NetAddr>& addrs, u32 count, auto matches) {
    std::vector<NetAddr> found;
    for (const NetAddr& addr : addrs) {
        // The limit is tested first, so a count of 0 gives an empty list, and fewer matches than
        // asked for give a shorter one.
        if (found.size() < count && !addr.m_used && matches(addr)) {
            found.push_back(addr);
        }
    }
    return found;
}

}  // namespace

ProxyIPMgr::ProxyIPMgr()
    : m_cache(std::make_unique<VideoProxyCache>(VXUserInfo::instance()->getAvailableDir())) {}

// Defined here and not in the header, because destroying the unique_ptr needs the complete
// VideoProxyCache type.
ProxyIPMgr::~ProxyIPMgr() {
    reset();
}

void ProxyIPMgr::reset() {
    logMessage(kLogInfo, "ProxyIPMgr::reset");
    m_proxyIp.clear();
    m_reserve.clear();
}

void ProxyIPMgr::clear() {
    logMessage(kLogInfo, "ProxyIPMgr::clear");
    m_proxyIp.clear();
}

bool ProxyIPMgr::add(const NetAddr& addr) {
    if (addr.m_ip == 0 || addr.m_tcpPorts.empty() || addr.m_udpPorts.empty()) {
        logMessage(kLogInfo, "ProxyIPMgr::add, NetAddr is invalid ip= %u", addr.m_ip);
        return false;
    }
    // A known ip only has its used mark cleared. Its stored ports and other fields stay as they
    // were, even if the new address differs in them.
    if (setUsed(addr.m_ip, false) != nullptr) {
        return false;
    }
    m_proxyIp.push_back(addr);
    // The reserve outlives clear() and erase(), so it may have the address already.
    if (m_reserve.size() < kReserveCapacity && findByIp(m_reserve, addr.m_ip) == nullptr) {
        // The copy is marked as the reserve's own; updateReserveRtt() later tells by this mark
        // where a measured address came from. After a reset(), the first two distinct addresses
        // land here.
        m_reserve.emplace_back(addr).m_inReserve = true;
    }
    return true;
}

void ProxyIPMgr::erase(u32 ip) {
    std::erase_if(m_proxyIp, [ip](const NetAddr& addr) { return addr.m_ip == ip; });
}

bool ProxyIPMgr::contains(const NetAddr& addr) const {
    return std::ranges::find(m_proxyIp, addr) != m_proxyIp.end();
}

NetAddr* ProxyIPMgr::find(u32 ip) {
    return findByIp(m_proxyIp, ip);
}

// Returns null for an ip that is not in the pool, which add() uses as its test for a new address.
NetAddr* ProxyIPMgr::setUsed(u32 ip, bool used) {
    NetAddr* addr = find(ip);
    if (addr != nullptr) {
        addr->m_used = used;
    }
    return addr;
}

std::vector<NetAddr> ProxyIPMgr::getUnused(u32 ispType, u32 count) const {
    logMessage(kLogInfo, "ProxyIPMgr::getUnused, ispType %u m_proxyIp.size %u", ispType,
               static_cast<u32>(m_proxyIp.size()));
    return firstUnused(m_proxyIp, count,
                       [ispType](const NetAddr& addr) { return addr.m_ispType == ispType; });
}

std::vector<NetAddr> ProxyIPMgr::getUnusedList(u32 count) const {
    return firstUnused(m_proxyIp, count, [](const NetAddr&) { return true; });
}

bool ProxyIPMgr::getFirstUnused(NetAddr& addr) const {
    const auto found = std::ranges::find(m_proxyIp, false, &NetAddr::m_used);
    if (found == m_proxyIp.end()) {
        return false;
    }
    addr = *found;
    return true;
}

u32 ProxyIPMgr::countUnused() const {
    return static_cast<u32>(std::ranges::count(m_proxyIp, false, &NetAddr::m_used));
}

NetAddr ProxyIPMgr::getBestReserve() {
    NetAddr* best = nullptr;
    for (NetAddr& addr : m_reserve) {
        // The strict comparison keeps the earlier of two equal times. With 40 ms in use and 80 ms
        // unused, the 80 ms entry is chosen.
        if (!addr.m_used && (best == nullptr || addr.m_rtt < best->m_rtt)) {
            best = &addr;
        }
    }
    if (best == nullptr) {
        return {};
    }
    best->m_used = true;
    // This is a copy that carries the reserve mark, so handing it back to updateReserveRtt() with
    // a new time updates the entry. The pool's entry for the same ip is not marked.
    return *best;
}

void ProxyIPMgr::updateReserveRtt(const NetAddr& measured, bool used) {
    if (NetAddr* entry = findByIp(m_reserve, measured.m_ip)) {
        entry->m_used = used;
        // A time is taken only from an address that came out of the reserve; for the pool's copy
        // of the same ip, just the used mark is carried over.
        if (measured.m_inReserve) {
            entry->m_rtt = measured.m_rtt;
        }
    } else if (!measured.m_inReserve && !m_reserve.empty()) {
        // The entry with the largest time gives way, without a look at the new one's time: a
        // reserve of 40 and 90 keeps the 40 and replaces the 90. An empty reserve is left empty,
        // as max_element needs at least one element.
        NetAddr& slowest = *std::ranges::max_element(m_reserve, {}, &NetAddr::m_rtt);
        slowest = measured;
        slowest.m_inReserve = true;
        slowest.m_used = true;
    }
}

std::vector<NetAddr> ProxyIPMgr::importCacheVp() {
    std::vector<NetAddr> addrs;
    for (const CacheIpInfo& cached : m_cache->getCacheIpInfos()) {
        // Only the ip and the ports are filled in; the used mark, the round-trip time and the ISP
        // fields keep their defaults.
        NetAddr& addr = addrs.emplace_back();
        addr.m_ip = cached.m_ip;
        addr.m_tcpPorts.assign(cached.m_tcpPorts.begin(), cached.m_tcpPorts.end());
        addr.m_udpPorts.assign(cached.m_udpPorts.begin(), cached.m_udpPorts.end());
    }
    return addrs;
}

void ProxyIPMgr::cacheProxy(const NetAddr& addr) {
    m_cache->setCacheIpInfo(addr.m_ip, {addr.m_tcpPorts.begin(), addr.m_tcpPorts.end()},
                            {addr.m_udpPorts.begin(), addr.m_udpPorts.end()});
}

}  // namespace VXMediaTrans
