#include "net/emulator_on_off_cycle.h"

#include "foundation/host.h"

namespace VXMediaTrans {

void EmulatorOnOffCycle::update(u32 now) {
    IHostSettings& settings = host::settings();
    m_onMs = settings.getBurstCycleMs();
    m_offMs = settings.getBurstPeriodMs();
    const bool isEmulated = settings.isUplinkEmulated() || settings.isDownlinkEmulated();
    if (!isEmulated || m_onMs == 0 || m_offMs == 0) {
        *this = {};
    } else if (m_startTime == 0) {
        m_startTime = now;
    } else {
        m_active = true;
        m_startTime = now - static_cast<u32>((now - m_startTime) % periodMs());
    }
}

bool EmulatorOnOffCycle::isOffPhase(u32 now) const {
    return m_active && (now - m_startTime) % periodMs() > m_onMs;
}

}  // namespace VXMediaTrans
