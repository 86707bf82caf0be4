/*
 * Watches registered threads for missed heartbeats and logs those that have been silent too long.
 * A thread registers, gets a shared entry and stamps it on each run; the watchdog thread compares
 * the stamps with the current tick at fixed intervals. The registry mutex guards the map and a
 * mutex in each entry guards its contents, and where both are needed the registry's is taken
 * first. Removal only marks an entry, and a later check erases it.
 */
#include "foundation/thread/thread_status_monitor.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "foundation/host.h"
#include "foundation/immortal.h"
#include "foundation/log.h"
#include "foundation/thread/module_thread.h"
#include "platform/thread.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kThreadMonitor;
constexpr u32 kCheckIntervalMs = 20000;
constexpr u32 kCrowdedAfterMs = 10000;
constexpr u64 kMinSilenceLimitMs = 15000;
constexpr u64 kToleratedIntervals = 3;

struct SharedMonitor {
    std::mutex m_mutex;
    std::shared_ptr<ThreadStatusMonitor> m_monitor;
};

SharedMonitor& sharedMonitor() {
    // Never destroyed: at process exit the host can no longer take log lines.
    static Immortal<SharedMonitor> s_shared;
    return s_shared.m_value;
}

// A copy of an entry's values, so that they can be judged and logged without holding its lock.
struct Heartbeat {
    std::string m_name;
    u32 m_lastRun;
    u32 m_interval;
};

// With an interval of 1000 ms, silence of 10001 to 14999 ms is logged as crowded, and silence from
// max(15000, 3000) * 3 / 2 = 22500 ms on as blocked. With an interval of 10000 ms, 30000 ms are
// tolerated, so only the blocked line can appear, from 45000 ms on.
void logIfLate(const Heartbeat& beat, u32 now) {
    // An interval of 0 exempts a thread from the check. The stamp can be newer than `now`, which
    // was read before the locks were taken; subtracting 5010 from 5000 would wrap to 4294967286
    // ms.
    if (beat.m_interval == 0 || now < beat.m_lastRun) {
        return;
    }
    const u32 silentMs = now - beat.m_lastRun;
    const u64 toleratedMs = kToleratedIntervals * beat.m_interval;
    const u64 blockedAfterMs = std::max(kMinSilenceLimitMs, toleratedMs) * 3 / 2;
    if (silentMs > kCrowdedAfterMs && silentMs < kMinSilenceLimitMs && silentMs > toleratedMs) {
        logMessage(kLogInfo, "%s Thread %s crowd %d ms lastRun:%d now:%d interval:%d", kTag,
                   beat.m_name.c_str(), static_cast<int>(silentMs),
                   static_cast<int>(beat.m_lastRun), static_cast<int>(now),
                   static_cast<int>(beat.m_interval));
    } else if (silentMs >= blockedAfterMs) {
        logMessage(kLogError, "%s Thread %s blocked %d ms lastRun:%d now:%d interval:%d", kTag,
                   beat.m_name.c_str(), static_cast<int>(silentMs),
                   static_cast<int>(beat.m_lastRun), static_cast<int>(now),
                   static_cast<int>(beat.m_interval));
    }
}

}  // namespace

// Creates the monitor on first use, without starting its thread. Callers share ownership, so a
// monitor they hold outlives `destroy`, after which the next call here makes a new one.
std::shared_ptr<ThreadStatusMonitor> ThreadStatusMonitor::instance() {
    SharedMonitor& shared = sharedMonitor();
    const std::lock_guard lock(shared.m_mutex);
    if (!shared.m_monitor) {
        shared.m_monitor = std::make_shared<ThreadStatusMonitor>();
    }
    return shared.m_monitor;
}

void ThreadStatusMonitor::destroy() {
    SharedMonitor& shared = sharedMonitor();
    const std::lock_guard lock(shared.m_mutex);
    shared.m_monitor.reset();
}

ThreadStatusMonitor::ThreadStatusMonitor() {
    logMessage(kLogInfo, "%s ThreadStatusMonitor construct.", kTag);
}

ThreadStatusMonitor::~ThreadStatusMonitor() {
    // Destroying a `std::thread` that is still joinable would terminate the process.
    stop();
}

void ThreadStatusMonitor::start() {
    if (m_thread.joinable()) {
        logMessage(kLogWarning, "%s monitor thread already Start", kTag);
        return;
    }
    try {
        m_thread = std::thread(&ThreadStatusMonitor::run, this);
    } catch (const std::exception& error) {
        logMessage(kLogWarning, "%s failed to create ThreadMonitor thread reason : %s", kTag,
                   error.what());
        return;
    }
    logMessage(kLogInfo, "%s start ThreadMonitor thread done", kTag);
}

void ThreadStatusMonitor::stop() {
    if (!m_thread.joinable()) {
        logMessage(kLogInfo, "%s faild to stop Monitorthread, thread has been stopped", kTag);
        return;
    }
    logMessage(kLogInfo, "%s stop Monitor thread", LogTag::kTransthread);
    // The event remembers the notification, so the thread ends even if it was busy checking and
    // not waiting. Clearing the registry comes after the join, when no check can be running.
    m_stopRequest.notify();
    m_thread.join();
    {
        const std::lock_guard lock(m_registryMutex);
        m_registry.clear();
    }
    logMessage(kLogInfo, "%s MonitorThread stop successfully", kTag);
}

std::shared_ptr<ThreadInfo> ThreadStatusMonitor::addThreadInfo(u64 threadId, u32 intervalMs,
                                                               bool urgent,
                                                               const std::string& name) {
    const u32 now = host::tickCount();
    const auto logEntry = [&](const char* what) {
        logMessage(kLogInfo, "%s %s threadInfo ID:%llx Intval:%d isUrgent:%d name:%s time:%d", kTag,
                   what, threadId, static_cast<int>(intervalMs), int{urgent}, name.c_str(),
                   static_cast<int>(now));
    };

    const std::lock_guard registryLock(m_registryMutex);
    // Inserts a null pointer for an unknown id; it is filled below while the registry is still
    // locked, so `checkThreads` does not meet it.
    std::shared_ptr<ThreadInfo>& info = m_registry[threadId];
    const bool known = info != nullptr;
    if (!known) {
        info = std::make_shared<ThreadInfo>();
    }
    const std::lock_guard entryLock(info->m_mutex);
    // An id has one active registration at a time. A second one gets null and leaves the first
    // untouched.
    if (info->m_active) {
        logEntry("err already have");
        return nullptr;
    }
    info->m_active = true;
    info->m_lastRun = now;
    info->m_interval = intervalMs;
    info->m_name = name;
    // "cover" means that a removed entry had not been erased yet and is used again.
    logEntry(known ? "cover" : "new");
    return info;
}

// The heartbeat itself: it locks only the entry, so threads that report do not wait for each other
// or for the registry.
void ThreadStatusMonitor::updateThreadInfo(ThreadInfo& info, u32 intervalMs, u32 now) {
    const std::lock_guard lock(info.m_mutex);
    info.m_lastRun = now;
    info.m_interval = intervalMs;
}

void ThreadStatusMonitor::removeThreadInfo(u64 threadId, const std::string& name) {
    const std::lock_guard registryLock(m_registryMutex);
    const auto entry = m_registry.find(threadId);
    if (entry == m_registry.end()) {
        logMessage(kLogInfo, "%s removeThreadInfo err, not find thread %llx %s", kTag, threadId,
                   name.c_str());
        return;
    }
    const std::lock_guard entryLock(entry->second->m_mutex);
    // The entry stays in the map until the next check, or until the id is registered again.
    entry->second->m_active = false;
    logMessage(kLogInfo, "%s removeThreadInfo %llx %s", kTag, threadId, name.c_str());
}

void ThreadStatusMonitor::checkThreads(u32 now) {
    std::vector<Heartbeat> beats;
    {
        const std::lock_guard registryLock(m_registryMutex);
        // One pass both collects the active entries and erases the removed ones. Logging waits
        // until the locks are released, so a slow log does not hold up threads that register or
        // report.
        std::erase_if(m_registry, [&beats](const auto& entry) {
            ThreadInfo& info = *entry.second;
            const std::lock_guard entryLock(info.m_mutex);
            if (info.m_active) {
                beats.push_back({info.m_name, info.m_lastRun, info.m_interval});
            }
            return !info.m_active;
        });
    }
    for (const Heartbeat& beat : beats) {
        logIfLate(beat, now);
    }
}

void ThreadStatusMonitor::run() {
    markModuleThread();
    platform::setCurrentThreadName("vx watchdog");
    // A time-out means that a check is due, a notification that the thread should end. A thread
    // that stays blocked is logged again at each check, every 20 seconds or so.
    while (!m_stopRequest.timedWait(kCheckIntervalMs)) {
        checkThreads(host::tickCount());
    }
}

}  // namespace VXMediaTrans
