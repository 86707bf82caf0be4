/*
 * Turns host names into IPv4 addresses through a task queue and a host cache that share one lock.
 * The parse methods queue a task; step() takes it off, resolves it without the lock, then takes
 * the lock again to store the address and post it to the stream. A name that fails stays in the
 * cache without an address, and onTimer() queues it again from there. A resolved stream task is
 * folded into a plain entry for its host, which outlives the stream and serves getHostIp().
 * removeStream() can cancel a stream's work at each of these stages.
 */
#include "cdn/p2p_cdn_dns_parser.h"

#include <algorithm>

#include "core/media_manager.h"
#include "core/requests/request_poster.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"

namespace VXMediaTrans {
namespace {

// The test in addTaskHosts() is "greater than", so a task is turned away when 31 are already
// waiting.
constexpr std::size_t kTaskLimit = 30;
constexpr u32 kRefreshIntervalSeconds = 3600;
constexpr u32 kMsPerSecond = 1000;

}  // namespace

// Addresses and times play no part, so a queued copy still finds its cache entry after either has
// changed. Plain entries all carry stream 0, which leaves one per host.
bool P2PCdnDnsParser::DnsHostEntry::isSameAs(const DnsHostEntry& other) const {
    return m_kind == other.m_kind && m_streamId == other.m_streamId && m_host == other.m_host;
}

// An address that is already held keeps its place, so back() is the one that was first seen last.
void P2PCdnDnsParser::DnsHostEntry::addIp(u32 ip) {
    if (std::ranges::find(m_ips, ip) == m_ips.end()) {
        m_ips.push_back(ip);
    }
}

P2PCdnDnsParser::P2PCdnDnsParser() : XThread("VX P2PCdnDnsParser", 0, false) {}

// The worker runs step() on the members of this class, so it is stopped here, while they still
// exist.
P2PCdnDnsParser::~P2PCdnDnsParser() {
    stop();
}

u32 P2PCdnDnsParser::getHostIp(const std::string& host) const {
    const std::lock_guard lock(m_lock);
    for (const DnsHostEntry& entry : m_hosts) {
        if (entry.m_host == host && !entry.m_ips.empty()) {
            logMessage(kLogInfo, "P2PCdnDnsParser::getHostIp Back%s",
                       ipToBracketString(entry.m_ips.back()).c_str());
            return entry.m_ips.back();
        }
    }
    return 0;
}

void P2PCdnDnsParser::parseFlvHost(const std::string& host, u64 streamId) {
    if (host.empty()) {
        logMessage(kLogInfo, "%s P2PCdnDnsParser parseFlvHost failed,host is empty",
                   LogTag::kP2pCdn);
        return;
    }
    const std::lock_guard lock(m_lock);
    addTaskHosts({DnsHostEntry::Kind::kFlv, host, streamId, 0, host::tickCount()});
    logMessage(kLogInfo, "%s P2PCdnDnsParser parseFlvHost,host:%s,streamId:%llu", LogTag::kP2pCdn,
               host.c_str(), streamId);
}

void P2PCdnDnsParser::parseP2PHost(const std::string& host, u64 streamId, u64 subStream) {
    if (host.empty()) {
        logMessage(kLogInfo, "%s P2PCdnDnsParser parseP2PHost failed,host is empty",
                   LogTag::kP2pCdn);
        return;
    }
    const std::lock_guard lock(m_lock);
    addTaskHosts({DnsHostEntry::Kind::kP2P, host, streamId, subStream, host::tickCount()});
    logMessage(kLogInfo, "%s P2PCdnDnsParser parseP2PHost,host:%s,streamId:%llu,sub:%llu",
               LogTag::kP2pCdn, host.c_str(), streamId, subStream);
}

// Plain entries stay, because other streams may use the same host. A lookup already running cannot
// be interrupted; clearing m_streamInLookup makes gethostsBlock() drop its result instead.
void P2PCdnDnsParser::removeStream(u64 streamId) {
    const auto isOfStream = [streamId](const DnsHostEntry& entry) {
        return entry.m_kind != DnsHostEntry::Kind::kPlain && entry.m_streamId == streamId;
    };
    const std::lock_guard lock(m_lock);
    std::erase_if(m_hosts, isOfStream);
    std::erase_if(m_tasks, isOfStream);
    if (m_streamInLookup == streamId) {
        m_streamInLookup.reset();
    }
}

void P2PCdnDnsParser::resetDnsParser() {
    logMessage(kLogInfo, "%s P2PCdnDnsParser resetDnsParser", LogTag::kP2pCdn);
    const std::lock_guard lock(m_lock);
    m_hosts.clear();
    m_tasks.clear();
}

void P2PCdnDnsParser::onTimer(u32 now) {
    const std::lock_guard lock(m_lock);
    // The due entries are copied out first, because addTaskHosts() can reach m_hosts through
    // keepFailedHost() and must not do so while the loop walks it.
    std::vector<DnsHostEntry> due;
    for (DnsHostEntry& entry : m_hosts) {
        if (entry.m_ips.empty()) {
            entry.m_lastTime = now;
            due.push_back(entry);
        } else if (now - entry.m_lastTime >= entry.m_intervalSeconds * kMsPerSecond) {
            entry.m_lastTime = now;
            // A newly resolved entry starts with the 10-second interval. When that has passed it
            // only moves to the hourly one, without a lookup, so its first refresh comes about
            // 3610 seconds after m_lastTime was set.
            if (entry.m_intervalSeconds == kRefreshIntervalSeconds) {
                due.push_back(entry);
            }
            entry.m_intervalSeconds = kRefreshIntervalSeconds;
        }
    }
    for (const DnsHostEntry& entry : due) {
        addTaskHosts(entry);
    }
}

void P2PCdnDnsParser::onThreadCreated() {
    logMessage(kLogInfo, "%s P2PCdnDnsParser initHostIps", LogTag::kP2pCdn);
}

void P2PCdnDnsParser::step(u32 /*now*/) {
    if (const auto task = takeTask()) {
        gethostsBlock(*task);
    }
}

std::optional<P2PCdnDnsParser::DnsHostEntry> P2PCdnDnsParser::takeTask() {
    const std::lock_guard lock(m_lock);
    if (m_tasks.empty()) {
        // The wake is cleared under the same lock under which addTaskHosts() pushes and wakes, so
        // a task that arrives just after the empty check cannot lose its wake-up.
        clearWake();
        return std::nullopt;
    }
    DnsHostEntry task = std::move(m_tasks.front());
    m_tasks.pop_front();
    m_streamInLookup = task.m_streamId;
    return task;
}

void P2PCdnDnsParser::gethostsBlock(const DnsHostEntry& task) {
    u32 ip = 0;
    // This may block for long, so it runs before the lock is taken; the streams and the cache may
    // have changed by the time it returns.
    const bool resolved = resolveHostIPv4(task.m_host, ip);

    // The lock is held until the result is posted, so removeStream() comes either before the check
    // below or after the post, not in between.
    const std::lock_guard lock(m_lock);
    if (!m_streamInLookup) {
        return;
    }
    if (!resolved) {
        logMessage(kLogInfo, "%s gethostsBlock host to ip fail %s", LogTag::kP2pCdn,
                   task.m_host.c_str());
        keepFailedHost(task);
        return;
    }
    logMessage(kLogInfo, "%s P2PCdnDnsParser p2p dns result.(%s %s)", LogTag::kP2pCdn,
               task.m_host.c_str(), ipToBracketString(ip).c_str());
    setHostIp(task, ip);
    if (task.m_kind != DnsHostEntry::Kind::kPlain) {
        mergeResolvedHost(task, ip);
        postResult(task, ip);
    }
}

void P2PCdnDnsParser::postResult(const DnsHostEntry& task, u32 ip) {
    RequestPoster& poster = *MediaManager::instance()->getRequestPoster();
    if (task.m_kind == DnsHostEntry::Kind::kFlv) {
        poster.postFlvHostIps(task.m_streamId, ip);
    } else {
        poster.postP2PHostIps(task.m_streamId, task.m_subStream, ip);
    }
}

void P2PCdnDnsParser::addTaskHosts(const DnsHostEntry& task) {
    if (m_tasks.size() > kTaskLimit) {
        logMessage(kLogInfo, "%s bug!!! in addTaskHosts, size %u %u", LogTag::kP2pCdn,
                   static_cast<u32>(m_tasks.size()), static_cast<u32>(task.m_host.size()));
        keepFailedHost(task);  // or its pull would wait for ever
        return;
    }
    m_tasks.push_back(task);
    wakeUp();
}

// Matters for the refresh of a plain entry. If resetDnsParser() has emptied the cache meanwhile,
// nothing matches and the address is dropped.
void P2PCdnDnsParser::setHostIp(const DnsHostEntry& task, u32 ip) {
    if (DnsHostEntry* entry = findSame(task)) {
        entry->addIp(ip);
        logMessage(kLogInfo, "%s P2PCdnDnsParser set host ip host %s, ipSize %u", LogTag::kP2pCdn,
                   task.m_host.c_str(), static_cast<u32>(entry->m_ips.size()));
    }
}

void P2PCdnDnsParser::mergeResolvedHost(const DnsHostEntry& task, u32 ip) {
    // The stream's own entry, kept from an earlier failure, has to go, or the cache would hold the
    // host under the stream as well. Erasing comes before findSame(), since it would invalidate
    // the pointer.
    std::erase_if(m_hosts, [&task](const DnsHostEntry& entry) { return entry.isSameAs(task); });

    const DnsHostEntry plain{DnsHostEntry::Kind::kPlain, task.m_host, 0, 0, task.m_lastTime};
    DnsHostEntry* known = findSame(plain);
    (known != nullptr ? *known : m_hosts.emplace_back(plain)).addIp(ip);
}

// An entry without addresses is what onTimer() retries on its next call. If a refresh fails, the
// plain entry is found here and keeps its old addresses.
void P2PCdnDnsParser::keepFailedHost(const DnsHostEntry& task) {
    if (findSame(task) == nullptr) {
        m_hosts.push_back(task);
    }
}

// The pointer is good only until m_hosts next grows or shrinks.
P2PCdnDnsParser::DnsHostEntry* P2PCdnDnsParser::findSame(const DnsHostEntry& entry) {
    const auto found = std::ranges::find_if(
        m_hosts, [&entry](const DnsHostEntry& other) { return other.isSameAs(entry); });
    return found != m_hosts.end() ? &*found : nullptr;
}

}  // namespace VXMediaTrans
