#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <vxmediatrans/types.h>

#include "foundation/thread/thread_event.h"

namespace VXMediaTrans {

/// A watched thread's entry, shared by that thread and the monitor.
struct ThreadInfo {
    std::mutex m_mutex;  ///< Guards the members below.
    bool m_active = false;
    u32 m_lastRun = 0;  ///< Module clock at the last heartbeat.
    u32 m_interval = 0;
    std::string m_name;
};

/// The watchdog: a thread of its own that logs the `XThread`s whose heartbeats have stopped.
/// `start` and `stop` belong to the thread that initialises the module; any thread may call the
/// rest.
class ThreadStatusMonitor {
public:
    /// The process-wide monitor, created on first use.
    static std::shared_ptr<ThreadStatusMonitor> instance();
    static void destroy();

    ThreadStatusMonitor();
    ~ThreadStatusMonitor();

    void start();

    /// Joins the watchdog's thread and forgets every entry.
    void stop();

    /// Null when the id is being watched already.
    std::shared_ptr<ThreadInfo> addThreadInfo(u64 threadId, u32 intervalMs, bool urgent,
                                              const std::string& name);
    static void updateThreadInfo(ThreadInfo& info, u32 intervalMs, u32 now);
    void removeThreadInfo(u64 threadId, const std::string& name);

    /// One pass of the watchdog: drops removed entries and logs the late threads.
    void checkThreads(u32 now);

private:
    void run();

    std::mutex m_registryMutex;  ///< Taken before an entry's mutex.
    std::map<u64, std::shared_ptr<ThreadInfo>> m_registry;
    ThreadEvent m_stopRequest;
    std::thread m_thread;
};

}  // namespace VXMediaTrans
