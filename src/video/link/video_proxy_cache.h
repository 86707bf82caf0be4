#pragma once

#include <deque>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// A proxy that once accepted a login, as the cache file holds it.
struct CacheIpInfo {
    u32 m_ip = 0;    ///< Network order.
    u64 m_time = 0;  ///< The host's 64-bit clock at the last login; only logged.
    std::set<u16> m_tcpPorts;
    std::set<u16> m_udpPorts;

    bool isValid() const { return m_ip != 0 && !m_tcpPorts.empty() && !m_udpPorts.empty(); }

    static void fields(auto& io, auto& self) {
        io(self.m_ip, self.m_time, self.m_tcpPorts, self.m_udpPorts);
    }
};

/// Oldest first. In wire encoding this is the whole file.
using VxCacheIpInfoSet = std::deque<CacheIpInfo>;

/// Remembers the last few video proxies across runs, for when the host delivers no list.
/// A damaged file is an empty cache. Transport thread only.
class VideoProxyCache {
public:
    /// Reads the file "vpCache" in `directory`, which is made if it is missing. When that fails,
    /// the cache stays empty.
    explicit VideoProxyCache(const std::string& directory);

    /// Stores a proxy and rewrites the file. A known one keeps its place in the queue.
    void setCacheIpInfo(u32 ip, std::set<u16> tcpPorts, std::set<u16> udpPorts);
    VxCacheIpInfoSet getCacheIpInfos() const;

    /// The valid records of a file's content; nothing when it is damaged.
    static std::optional<VxCacheIpInfoSet> parse(std::string_view content);
    /// The records as text for the log.
    static std::string dumpCacheIpInfos(const VxCacheIpInfoSet& records);

private:
    static constexpr size_t kCapacity = 3;
    /// Far above what three proxies take; a longer file is not one of ours.
    static constexpr size_t kMaxFileBytes = 1 << 20;

    static bool checkCacheDir(const std::string& directory);
    void checkCacheIpInfos();
    void writeCacheIpInfos() const;

    const std::string m_cacheFilePath;
    const bool m_dirReady;
    VxCacheIpInfoSet m_records;
};

}  // namespace VXMediaTrans
