#pragma once

#include <memory>
#include <vector>

#include "protocol/wire/net_addr.h"

namespace VXMediaTrans {

class VideoProxyCache;

/// The proxy addresses that one link manager can connect to: a pool in the servers' order, each
/// address marked while a link has it, and a reserve of two that is kept by round-trip time.
///
/// It has no lock; its owner keeps calls from overlapping.
class ProxyIPMgr {
public:
    ProxyIPMgr();
    ~ProxyIPMgr();

    /// Empties the pool and the reserve.
    void reset();
    /// Empties the pool alone.
    void clear();

    /// False for an address without ip or ports, and for a known ip, which becomes unused again.
    bool add(const NetAddr& addr);
    void erase(u32 ip);
    void erase(const NetAddr& addr) { erase(addr.m_ip); }
    bool contains(const NetAddr& addr) const;
    bool empty() const { return m_proxyIp.empty(); }
    u32 size() const { return static_cast<u32>(m_proxyIp.size()); }
    bool isAllEmpty() const { return m_proxyIp.empty() && m_reserve.empty(); }
    /// The pool's entry, valid until the pool next changes, or null.
    NetAddr* find(u32 ip);
    NetAddr* setUsed(u32 ip, bool used);

    // Unused addresses in the pool's order. None of these marks them.
    std::vector<NetAddr> getUnused(u32 ispType, u32 count) const;
    std::vector<NetAddr> getUnusedList(u32 count) const;
    bool getFirstUnused(NetAddr& addr) const;
    u32 countUnused() const;

    u32 reserveSize() const { return static_cast<u32>(m_reserve.size()); }
    /// Marks and returns the fastest unused address of the reserve; ip 0 when there is none.
    NetAddr getBestReserve();
    /// Notes a measurement. An address from outside the reserve takes the slower entry's place.
    void updateReserveRtt(const NetAddr& measured, bool used);

    /// The proxies that accepted a login, in this run or an earlier one.
    std::vector<NetAddr> importCacheVp();
    void cacheProxy(const NetAddr& addr);

private:
    static constexpr size_t kReserveCapacity = 2;

    std::vector<NetAddr> m_proxyIp;
    std::vector<NetAddr> m_reserve;
    std::unique_ptr<VideoProxyCache> m_cache;
};

}  // namespace VXMediaTrans
