#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The device figures of the video quality reports. Desktop clients do not measure them, so they
/// keep the values that the servers expect of one; `CpuMemMonitor` has the real readings.
class SystemMonitor {
public:
    /// Logs the figures now and then; `tickCount` counts seconds from 1.
    void tick(u32 tickCount) const;

    void getState(u32& cpuCount, u32& cpuPercent, u32& memoryPercent) const;
    void getProcessState(u32& cpuPercent, u32& memoryPercent) const;

private:
    u32 m_cpuCount = 1;
    u32 m_systemCpuPercent = 0;
    u32 m_systemMemoryPercent = 0;
    u32 m_processCpuPercent = 0;
    u32 m_processMemoryPercent = 0;
};

}  // namespace VXMediaTrans
