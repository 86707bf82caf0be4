#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The emulated network's repeating cycle of an on and an off part, whose lengths are the host's
/// settings. It has no lock.
class EmulatorOnOffCycle {
public:
    /// Reads the settings again. The first update starts the cycle, the second makes it active.
    void update(u32 now);
    bool isOffPhase(u32 now) const;

private:
    u64 periodMs() const { return u64{m_onMs} + m_offMs; }

    u32 m_startTime = 0;  ///< Of the current cycle; 0 while it is stopped.
    bool m_active = false;
    u32 m_onMs = 0;
    u32 m_offMs = 0;
};

}  // namespace VXMediaTrans
