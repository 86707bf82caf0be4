/*
 * Runs a thread that takes a reading per interval and stores it in a bounded queue, from which
 * callers copy the newest ones. `Sampler` belongs to that thread alone and needs no lock; the
 * queue and its counter are shared under the samples mutex. The free functions manage one
 * process-wide instance by reference count: acquire and release lock its mutex exclusively, while
 * readers share it, so the monitor can't be deleted during a read.
 */
#include "foundation/system/cpu_mem_monitor.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <shared_mutex>
#include <system_error>
#include <utility>

#include "foundation/numeric.h"
#include "foundation/thread/module_thread.h"
#include "platform/process.h"
#include "platform/thread.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kDefaultIntervalMs = 1000;
constexpr u32 kDefaultCapacity = 120;

/// Turns the system's running totals into the use since the previous sample.
class Sampler {
public:
    CpuMemSample take() {
        CpuMemSample sample;
        // The system reading comes first because its elapsed time is the whole against which the
        // process time is measured.
        const u64 elapsedCpuUs = readSystemCpu(sample);
        readProcessCpu(elapsedCpuUs, sample);
        if (const auto memory = platform::physicalMemory()) {
            sample.m_usedMemoryBytes = memory->m_totalBytes - memory->m_availableBytes;
        }
        sample.m_processMemoryBytes = platform::processResidentBytes().value_or(0);
        return sample;
    }

private:
    static u32 percent(u64 partUs, u64 wholeUs) {
        // The system counts in coarser ticks than the process, so a part may exceed its whole.
        return mulDiv(std::min(partUs, wholeUs), 100, wholeUs);
    }

    /// Returns the time that has passed on all processors together, 0 when unknown.
    u64 readSystemCpu(CpuMemSample& sample) {
        const auto times = platform::systemCpuTimes();
        if (!times) {
            return 0;
        }
        // The new totals replace the old ones even when no percentage results, so the next sample
        // has a base. The first sample has none and reports 0.
        const auto previous = std::exchange(m_systemTimes, times);
        if (!previous || times->m_totalUs <= previous->m_totalUs) {
            return 0;
        }
        const u64 totalUs = times->m_totalUs - previous->m_totalUs;
        const u64 idleUs = times->m_idleUs - previous->m_idleUs;
        // If the idle counter ran backwards, the unsigned difference wraps to a huge value; this
        // test then leaves the figure at 0. Normally, 4000000 us in total with 3000000 idle give
        // 25 percent.
        if (idleUs <= totalUs) {
            sample.m_systemCpuPercent = percent(totalUs - idleUs, totalUs);
        }
        return totalUs;
    }

    void readProcessCpu(u64 elapsedCpuUs, CpuMemSample& sample) {
        if (const auto timeUs = platform::processCpuTimeUs()) {
            // Without an earlier reading the time is subtracted from itself, so the first
            // difference is 0. On four processors, one fully busy thread shows as 25 percent, not
            // 100.
            sample.m_processCpuPercent =
                percent(*timeUs - m_processUs.value_or(*timeUs), elapsedCpuUs);
            m_processUs = timeUs;
        }
    }

    std::optional<platform::SystemCpuTimes> m_systemTimes;
    std::optional<u64> m_processUs;
};

std::shared_mutex g_monitorMutex;
CpuMemMonitor* g_monitor = nullptr;  // owned by the references
u64 g_references = 0;

}  // namespace

CpuMemMonitor::CpuMemMonitor(u32 intervalMs, u32 capacity)
    : m_intervalMs(intervalMs != 0 ? intervalMs : kDefaultIntervalMs),
      m_capacity(capacity != 0 ? capacity : kDefaultCapacity),
      m_cpuCount(platform::processorCount()),
      m_totalMemoryBytes(
          platform::physicalMemory().value_or(platform::PhysicalMemory{}).m_totalBytes) {
    try {
        // Started in the body, when all members are initialised, since `run` uses them at once.
        m_thread = std::thread(&CpuMemMonitor::run, this);
    } catch (const std::system_error&) {
        // Reports do without these figures.
    }
}

CpuMemMonitor::~CpuMemMonitor() {
    // Not joinable means that the thread never started. Otherwise the notification cuts its wait
    // short, and the join must finish before the members it uses are destroyed.
    if (m_thread.joinable()) {
        m_stopRequest.notify();
        m_thread.join();
    }
}

std::vector<CpuMemSample> CpuMemMonitor::usage(u32 maxCount, u64* totalSamples) const {
    // Counter and samples are read under one lock, so they match. The counter goes on rising after
    // old samples are dropped, which lets a caller work out how many are new.
    const std::lock_guard lock(m_samplesMutex);
    if (totalSamples != nullptr) {
        *totalSamples = m_sampleCount;
    }
    const auto count = std::min<std::ptrdiff_t>(maxCount, std::ssize(m_samples));
    return {m_samples.end() - count, m_samples.end()};
}

void CpuMemMonitor::run() {
    using namespace std::chrono;
    markModuleThread();
    platform::setCurrentThreadName("vx cpu monitor");
    Sampler sampler;
    steady_clock::time_point deadline = steady_clock::now();
    milliseconds wait{};
    do {
        store(sampler.take());
        // The deadline moves by whole intervals, so the time spent sampling doesn't add up: if a
        // reading takes 30 ms of 1000, the wait is 970. After a delay longer than the interval the
        // wait is 0, and samples follow one another until the schedule is met again.
        deadline += milliseconds(m_intervalMs);
        wait = std::max(ceil<milliseconds>(deadline - steady_clock::now()), milliseconds::zero());
    } while (!m_stopRequest.timedWait(static_cast<u64>(wait.count())));
}

void CpuMemMonitor::store(const CpuMemSample& sample) {
    const std::lock_guard lock(m_samplesMutex);
    m_samples.push_back(sample);
    ++m_sampleCount;
    if (m_samples.size() > m_capacity) {
        m_samples.pop_front();
    }
}

void cpuMemMonitorAcquire() {
    const std::lock_guard lock(g_monitorMutex);
    // The count rises only after construction, so an exception from `new` leaves it at 0 and the
    // next acquire tries again.
    if (g_references == 0) {
        g_monitor = new CpuMemMonitor;
    }
    ++g_references;
}

void cpuMemMonitorRelease() {
    const std::lock_guard lock(g_monitorMutex);
    // A release without an acquire is ignored. The last one joins the thread while holding the
    // mutex, which can't deadlock because `run` never takes this mutex.
    if (g_references > 0 && --g_references == 0) {
        delete std::exchange(g_monitor, nullptr);
    }
}

u32 cpuMemMonitorInterval() {
    const std::shared_lock lock(g_monitorMutex);
    return g_monitor != nullptr ? g_monitor->intervalMs() : 0;
}

u32 cpuMemMonitorCpuCount() {
    const std::shared_lock lock(g_monitorMutex);
    return g_monitor != nullptr ? g_monitor->cpuCount() : 0;
}

u64 cpuMemMonitorTotalMemory() {
    const std::shared_lock lock(g_monitorMutex);
    return g_monitor != nullptr ? g_monitor->totalMemoryBytes() : 0;
}

std::vector<CpuMemSample> cpuMemMonitorUsage(u32 maxCount, u64* totalSamples) {
    const std::shared_lock lock(g_monitorMutex);
    if (g_monitor != nullptr) {
        return g_monitor->usage(maxCount, totalSamples);
    }
    if (totalSamples != nullptr) {
        *totalSamples = 0;
    }
    return {};
}

}  // namespace VXMediaTrans
