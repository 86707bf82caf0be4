#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "foundation/thread/x_thread.h"

namespace VXMediaTrans {

/// Resolves CDN host names on a thread of its own, so that the transport thread never waits for a
/// lookup. A name without an address is tried again every second, a resolved one every hour. The
/// answer for a stream comes back as a posted request; a failure is not reported.
///
/// The operations are for the transport thread. `m_lock` guards the cache and the queue, and is not
/// held during a lookup.
class P2PCdnDnsParser final : public XThread {
public:
    P2PCdnDnsParser();
    ~P2PCdnDnsParser() override;

    /// The newest cached address of the name, or 0.
    u32 getHostIp(const std::string& host) const;

    void parseFlvHost(const std::string& host, u64 streamId);
    void parseP2PHost(const std::string& host, u64 streamId, u64 subStream);
    /// Stops resolving for a stream that has been closed.
    void removeStream(u64 streamId);

    /// Forgets every address, for a change of network.
    void resetDnsParser();
    void onTimer(u32 now);

private:
    static constexpr u32 kFirstIntervalSeconds = 10;

    struct DnsHostEntry {
        enum class Kind { kPlain, kFlv, kP2P };

        bool isSameAs(const DnsHostEntry& other) const;
        void addIp(u32 ip);

        Kind m_kind = Kind::kPlain;
        std::string m_host;
        u64 m_streamId = 0;
        u64 m_subStream = 0;
        u32 m_lastTime = 0;
        u32 m_intervalSeconds = kFirstIntervalSeconds;
        std::vector<u32> m_ips = {};  ///< Oldest first.
    };

    void step(u32 now) override;
    void onThreadCreated() override;

    std::optional<DnsHostEntry> takeTask();
    void gethostsBlock(const DnsHostEntry& task);
    static void postResult(const DnsHostEntry& task, u32 ip);

    // Under m_lock.
    void addTaskHosts(const DnsHostEntry& task);
    void setHostIp(const DnsHostEntry& task, u32 ip);
    void mergeResolvedHost(const DnsHostEntry& task, u32 ip);
    void keepFailedHost(const DnsHostEntry& task);
    DnsHostEntry* findSame(const DnsHostEntry& entry);

    mutable std::mutex m_lock;
    std::vector<DnsHostEntry> m_hosts;  ///< Resolved names, and the tasks to try again.
    std::deque<DnsHostEntry> m_tasks;
    std::optional<u64> m_streamInLookup;  ///< Cleared when that stream is closed meanwhile.
};

}  // namespace VXMediaTrans
