/*
 * Serves fixed figures: `tick` logs them and the getters copy them out, and no method here changes
 * them.
 */
#include "foundation/system/system_monitor.h"

#include "foundation/log.h"

namespace VXMediaTrans {

void SystemMonitor::tick(u32 tickCount) const {
    constexpr u32 kFirstLogTick = 5;
    constexpr u32 kTicksPerLog = 20;
    // Logs at ticks 5, 20, 40, 60 and so on; the extra early line gives short sessions one too.
    if (tickCount == kFirstLogTick || tickCount % kTicksPerLog == 0) {
        logMessage(kLogInfo, "%s current system monitor state.(%ux cpu:%u%% mem:%u%%)",
                   LogTag::kPhoneDevice, m_cpuCount, m_systemCpuPercent, m_systemMemoryPercent);
    }
}

void SystemMonitor::getState(u32& cpuCount, u32& cpuPercent, u32& memoryPercent) const {
    cpuCount = m_cpuCount;
    cpuPercent = m_systemCpuPercent;
    memoryPercent = m_systemMemoryPercent;
}

void SystemMonitor::getProcessState(u32& cpuPercent, u32& memoryPercent) const {
    cpuPercent = m_processCpuPercent;
    memoryPercent = m_processMemoryPercent;
}

}  // namespace VXMediaTrans
