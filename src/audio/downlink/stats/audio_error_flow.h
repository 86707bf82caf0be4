#pragma once

#include <array>
#include <map>
#include <utility>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The received audio bytes, by the number of speakers that were active at the time. Transport
/// thread only.
class AudioErrorFlow {
public:
    void addDownlinkFlow(u64 speakerUid, u32 bytes, u32 now);
    /// Writes the bytes and the duration for one to five speakers, and starts them anew.
    void takeFlowBySpeakers(std::map<u32, u32>& report);
    u32 takeTotalBytes() { return std::exchange(m_totalBytes, 0); }
    void reset() { *this = {}; }

private:
    static constexpr u32 kMaxSpeakers = 5;  ///< More count as this many.

    struct Window {
        u32 m_bytes = 0;
        u32 m_durationMs = 0;
        u32 m_lastStamp = 0;  ///< 0 while it is not running.
    };

    Window& currentWindow();

    std::array<Window, kMaxSpeakers + 1> m_windows;
    std::map<u64, u32> m_lastPacketStamps;  ///< By speaker.
    u32 m_totalBytes = 0;
};

}  // namespace VXMediaTrans
