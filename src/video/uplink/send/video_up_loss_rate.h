#pragma once

#include <array>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Measures which share of the last second's packets was dropped or never acknowledged.
class VideoUpLossRate {
public:
    void onSend(u32 seq, u32 now) { slot(seq) = {now, false}; }
    void onAck(u32 seq) { slot(seq).m_isAcked = true; }
    void onDeleted(u32 firstSeq, u32 lastSeq, u32 now);
    /// Ends the second. Packets younger than two round trips are left out.
    void calcUpLossRate(u32 rttMs, u32 now);
    /// In 1/10000.
    u32 getLossRate() const { return m_lossRate; }
    void reset() { *this = {}; }

private:
    static constexpr u32 kSlots = 1024;

    struct Slot {
        u32 m_sendTime = 0;  ///< 0 while unused.
        bool m_isAcked = false;
    };

    Slot& slot(u32 seq) { return m_slots[seq / 2 % kSlots]; }

    std::array<Slot, kSlots> m_slots;
    u32 m_lossRate = 0;
};

}  // namespace VXMediaTrans
