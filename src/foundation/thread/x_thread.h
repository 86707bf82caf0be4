#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class ThreadStatusMonitor;
struct ThreadInfo;

/// A named worker thread that repeats `step`, sleeping for its interval between cycles, and sends
/// heartbeats to the `ThreadStatusMonitor`. Any thread may call the public operations. It can be
/// started again after `stop`.
///
/// Every subclass calls `stop()` in its own destructor, while `step` still has an object to run on.
class XThread {
public:
    /// An interval of 0 waits until woken. An `urgent` thread ignores the wake flag: `wakeUp` only
    /// cuts its current wait short.
    XThread(const char* name, u32 intervalMs, bool urgent);
    virtual ~XThread();

    XThread(const XThread&) = delete;
    XThread& operator=(const XThread&) = delete;

    void startThread();

    /// Ends and joins the thread. Called from `step` it only makes that cycle the last.
    void stop();

    /// Makes the thread cycle without waiting until `clearWake` is called.
    void wakeUp();
    void clearWake();

    bool isStopped() const { return m_stopped; }
    /// Whether the caller runs on this thread.
    bool isCurrentThread() const;
    u32 getInterval() const { return m_interval; }

    /// Takes effect with the next wait.
    void setInterval(u32 intervalMs);

    /// The names of all running threads by their system id.
    static std::map<u64, std::string> getThreadNames();

protected:
    /// One cycle; `now` is the module clock.
    virtual void step(u32 now) = 0;

    /// Run on the thread itself, before the first wait and after the last cycle.
    virtual void onThreadCreated();
    virtual void onThreadExit();

    /// Runs the work, and logs an exception that leaves it as the cycle's own guard does, so that
    /// one piece of work of a batch that throws keeps the others from none of their turn.
    template <typename Work>
    void runCaught(Work&& work) {
        try {
            std::forward<Work>(work)();
        } catch (const std::exception& error) {
            logException(error.what());
        } catch (...) {
            logException("Unknown");
        }
    }

private:
    void run();
    void setUpSystemThread();
    void runGuarded(void (XThread::*action)());
    void logException(const char* what) const;
    bool waitForCycle();
    void runCycle();
    void requestStop();

    void registerWithMonitor();
    void unregisterFromMonitor();
    void heartbeat(u32 now, bool forced);
    bool takeHeartbeatTurn(u32 now, bool forced);

    const std::string m_name;
    const bool m_urgent;
    std::atomic<u32> m_interval;
    std::atomic<u64> m_threadId = 0;
    std::atomic<bool> m_stopped = true;
    u32 m_lastCycleEnd = 0;

    std::mutex m_lifecycleMutex;  ///< Serialises starting and joining.
    std::thread m_thread;

    std::mutex m_waitMutex;
    std::condition_variable m_condition;
    bool m_wake = false;

    std::mutex m_heartbeatMutex;  ///< Guards the members below.
    u32 m_monitorReportTime = 0;
    u32 m_forcedReportTime = 0;
    std::weak_ptr<ThreadStatusMonitor> m_monitor;
    std::shared_ptr<ThreadInfo> m_threadInfo;
};

}  // namespace VXMediaTrans
