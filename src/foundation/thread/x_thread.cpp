#include "foundation/thread/x_thread.h"

#include <chrono>
#include <exception>

#include "foundation/host.h"
#include "foundation/immortal.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/thread/module_thread.h"
#include "foundation/thread/thread_status_monitor.h"
#include "platform/thread.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kTransthread;
constexpr u32 kHeartbeatIntervalMs = 2000;

// Log analysis tells the two outcomes of a start by these numbers.
constexpr int kStartFailedLine = 218;
constexpr int kStartOkLine = 221;

struct ThreadNames {
    std::mutex m_mutex;
    std::map<u64, std::string> m_byId;
};

ThreadNames& threadNames() {
    // Never destroyed: a host may exit while threads still run.
    static Immortal<ThreadNames> s_names;
    return s_names.m_value;
}

thread_local const XThread* t_currentThread = nullptr;

}  // namespace

XThread::XThread(const char* name, u32 intervalMs, bool urgent)
    : m_name(name != nullptr ? name : ""), m_urgent(urgent), m_interval(intervalMs) {
    logMessage(kLogInfo, "%s %s thread %u %u construct.", kTag, m_name.c_str(), intervalMs,
               u32{urgent});
}

XThread::~XThread() {
    stop();
}

void XThread::startThread() {
    std::unique_lock lock(m_lifecycleMutex, std::defer_lock);
    if (t_currentThread != this) {
        lock.lock();
    }
    if (!lock || !m_stopped) {
        logMessage(kLogInfo, "%s failed to start thread, %s thread has been started", kTag,
                   m_name.c_str());
        return;
    }
    if (m_thread.joinable()) {
        m_thread.join();  // it stopped itself
    }

    m_stopped = false;
    try {
        m_thread = std::thread(&XThread::run, this);
    } catch (const std::exception& error) {
        m_stopped = true;
        logMessage(kLogInfo, "%s XThread::startThread %s thread fail, line:%d, reason : %s", kTag,
                   m_name.c_str(), kStartFailedLine, error.what());
        return;
    }
    logMessage(kLogInfo, "%s XThread::startThread %s thread ok, line:%d", kTag, m_name.c_str(),
               kStartOkLine);
    logMessage(kLogInfo, "%s trans start %s thread %s interval %u", kTag, m_name.c_str(),
               m_urgent ? "urgent" : "unurgent", getInterval());
}

void XThread::stop() {
    if (t_currentThread == this) {
        requestStop();
        return;
    }
    const std::lock_guard lock(m_lifecycleMutex);
    if (!m_thread.joinable()) {
        return;
    }
    logMessage(kLogInfo, "%s stop %s thread", kTag, m_name.c_str());
    requestStop();
    m_thread.join();
    logMessage(kLogInfo, "%s %s XThread stop successfully", kTag, m_name.c_str());
}

void XThread::requestStop() {
    const std::lock_guard lock(m_waitMutex);
    m_stopped = true;
    m_condition.notify_one();
}

void XThread::wakeUp() {
    {
        const std::lock_guard lock(m_waitMutex);
        m_wake = true;
    }
    // Outside the lock, so that the thread does not wake only to wait for it.
    m_condition.notify_one();
}

void XThread::clearWake() {
    const std::lock_guard lock(m_waitMutex);
    m_wake = false;
}

void XThread::setInterval(u32 intervalMs) {
    m_interval = intervalMs;
    heartbeat(host::tickCount(), true);
}

std::map<u64, std::string> XThread::getThreadNames() {
    const std::lock_guard lock(threadNames().m_mutex);
    return threadNames().m_byId;
}

void XThread::onThreadCreated() {
    logMessage(kLogInfo, "%s %s thread created %u", kTag, m_name.c_str(), getInterval());
}

bool XThread::isCurrentThread() const {
    return t_currentThread == this;
}

void XThread::onThreadExit() {
    logMessage(kLogInfo, "%s exit %s thread %u", kTag, m_name.c_str(), getInterval());
}

void XThread::run() {
    markModuleThread();
    t_currentThread = this;
    m_lastCycleEnd = 0;
    setUpSystemThread();
    registerWithMonitor();
    runGuarded(&XThread::onThreadCreated);
    {
        const std::lock_guard lock(threadNames().m_mutex);
        threadNames().m_byId[m_threadId] = m_name;
    }

    while (waitForCycle()) {
        runGuarded(&XThread::runCycle);
    }

    runGuarded(&XThread::onThreadExit);
    {
        const std::lock_guard lock(threadNames().m_mutex);
        threadNames().m_byId.erase(m_threadId);
    }
    unregisterFromMonitor();
    clearWake();
}

void XThread::setUpSystemThread() {
    m_threadId = platform::currentThreadId();
    platform::setCurrentThreadName(m_name);
    if (!platform::raiseCurrentThreadPriority()) {
        logMessage(kLogInfo, "%s failed to call SetThreadPriority in %s thread", kTag,
                   m_name.c_str());
    }
    if (const auto priority = platform::currentThreadPriority()) {
        logMessage(kLogInfo, "%s show thread priority in %s thread, policy curPriority %u", kTag,
                   m_name.c_str(), static_cast<u32>(*priority));
    } else {
        logMessage(kLogInfo, "%s failed to call GetThreadPriority in %s thread", kTag,
                   m_name.c_str());
    }
}

// An exception that left the thread would end the host's process.
void XThread::runGuarded(void (XThread::*action)()) {
    runCaught([this, action] { (this->*action)(); });
}

void XThread::logException(const char* what) const {
    logMessage(kLogError, "%s !!!bug exception in %s thread: %s", kTag, m_name.c_str(), what);
}

bool XThread::waitForCycle() {
    const std::chrono::milliseconds interval(getInterval());
    const auto wokenOrStopped = [this] { return m_wake || m_stopped; };
    std::unique_lock lock(m_waitMutex);
    if (m_stopped) {
        return false;
    }
    if (m_urgent) {
        m_condition.wait_for(lock, interval);
    } else if (interval.count() == 0) {
        m_condition.wait(lock, wokenOrStopped);
    } else {
        m_condition.wait_for(lock, interval, wokenOrStopped);
    }
    return !m_stopped;
}

void XThread::runCycle() {
    const u32 now = host::tickCount();
    heartbeat(now, false);
    const bool periodic = m_urgent || getInterval() != 0;
    if (periodic && m_lastCycleEnd != 0 && seqNewer(m_lastCycleEnd, now)) {
        logMessage(kLogInfo, "%s %s thread system time has been modified, last %u cur %u diff %u",
                   LogTag::kPerf, m_name.c_str(), m_lastCycleEnd, now, m_lastCycleEnd - now);
    }
    step(now);
    m_lastCycleEnd = host::tickCount();
}

void XThread::registerWithMonitor() {
    const auto monitor = ThreadStatusMonitor::instance();
    auto info = monitor->addThreadInfo(m_threadId, getInterval(), m_urgent, m_name);
    if (!info) {
        logMessage(kLogInfo, "%s !!!bug %s thread add monitor thread info fail.", kTag,
                   m_name.c_str());
    }
    const std::lock_guard lock(m_heartbeatMutex);
    m_monitor = monitor;
    m_threadInfo = std::move(info);
}

void XThread::unregisterFromMonitor() {
    std::shared_ptr<ThreadStatusMonitor> monitor;
    {
        const std::lock_guard lock(m_heartbeatMutex);
        monitor = m_monitor.lock();
        m_monitor.reset();
        m_threadInfo.reset();
    }
    if (monitor) {
        monitor->removeThreadInfo(m_threadId, m_name);
    }
}

void XThread::heartbeat(u32 now, bool forced) {
    const std::lock_guard lock(m_heartbeatMutex);
    if (!takeHeartbeatTurn(now, forced) || !m_threadInfo) {
        return;
    }
    if (m_monitor.expired()) {
        logMessage(kLogInfo, "%s thread:%s ptr(%p) pair monitor instance has been released.", kTag,
                   m_name.c_str(), static_cast<void*>(this));
        return;
    }
    ThreadStatusMonitor::updateThreadInfo(*m_threadInfo, getInterval(), now);
}

bool XThread::takeHeartbeatTurn(u32 now, bool forced) {
    const bool reportedLately = seqNewer(m_monitorReportTime + kHeartbeatIntervalMs, now);
    if (!forced) {
        if (m_monitorReportTime != 0 && reportedLately) {
            return false;
        }
        m_monitorReportTime = now;
        return true;
    }

    if (m_forcedReportTime != 0) {
        // A thread with a short interval will report by itself soon enough.
        const u32 intervalMs = getInterval();
        if (intervalMs != 0 && intervalMs <= kHeartbeatIntervalMs && reportedLately) {
            return false;
        }
        m_monitorReportTime = now;
    }
    m_forcedReportTime = now;
    return true;
}

}  // namespace VXMediaTrans
