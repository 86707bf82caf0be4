#pragma once

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <vxmediatrans/types.h>

#include "foundation/thread/thread_event.h"

namespace VXMediaTrans {

/// One reading of the machine. A figure that could not be read is 0.
struct CpuMemSample {
    u32 m_systemCpuPercent = 0;
    u32 m_processCpuPercent = 0;  ///< Of all processors together.
    u64 m_usedMemoryBytes = 0;
    u64 m_processMemoryBytes = 0;
};

/// Samples CPU and memory use on a thread of its own, at once and then at every interval, and keeps
/// the latest samples. Any thread may read them.
class CpuMemMonitor {
public:
    /// 0 chooses the default: a sample a second, and two minutes of them.
    explicit CpuMemMonitor(u32 intervalMs = 0, u32 capacity = 0);
    ~CpuMemMonitor();

    u32 intervalMs() const { return m_intervalMs; }
    u32 cpuCount() const { return m_cpuCount; }
    u64 totalMemoryBytes() const { return m_totalMemoryBytes; }

    /// The newest samples, oldest first. `totalSamples` receives the number ever taken.
    std::vector<CpuMemSample> usage(u32 maxCount, u64* totalSamples = nullptr) const;

private:
    void run();
    void store(const CpuMemSample& sample);

    const u32 m_intervalMs;
    const u32 m_capacity;
    const u32 m_cpuCount;
    const u64 m_totalMemoryBytes;

    mutable std::mutex m_samplesMutex;
    std::deque<CpuMemSample> m_samples;
    u64 m_sampleCount = 0;

    ThreadEvent m_stopRequest;
    std::thread m_thread;
};

/// The process-wide monitor lives from the first acquire to the last release.
void cpuMemMonitorAcquire();
void cpuMemMonitorRelease();

/// Readers of the process-wide monitor; without one they give 0 or nothing.
u32 cpuMemMonitorInterval();
u32 cpuMemMonitorCpuCount();
u64 cpuMemMonitorTotalMemory();
std::vector<CpuMemSample> cpuMemMonitorUsage(u32 maxCount, u64* totalSamples = nullptr);

}  // namespace VXMediaTrans
