/*
 * Sorts received bytes and time into windows by how many speakers sent a packet within the last
 * 500 ms.
 */
#include "audio/downlink/stats/audio_error_flow.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/sequence.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kActiveForMs = 500;
/// The number of speakers is added to these.
constexpr u32 kBytesKeyBase = 449;
constexpr u32 kDurationKeyBase = 454;

}  // namespace

void AudioErrorFlow::addDownlinkFlow(u64 speakerUid, u32 bytes, u32 now) {
    Window& before = currentWindow();
    std::erase_if(m_lastPacketStamps,
                  [now](const auto& entry) { return seqNewer(now, entry.second + kActiveForMs); });
    m_lastPacketStamps[speakerUid] = now;
    Window& window = currentWindow();

    // A changed count stops one window and starts another, and the time between the two packets
    // goes to neither. With packets from A at 1000 and 1020, B at 1030 and A at 1040, one speaker
    // gets 20 ms and two get 10 ms.
    if (&window != &before) {
        before.m_lastStamp = 0;
    } else if (window.m_lastStamp != 0 && seqNotOlder(now, window.m_lastStamp)) {
        window.m_durationMs += now - window.m_lastStamp;
    } else {
        logMessage(kLogInfo, "%s error when calc audio flow, lastStamp %u now %u",
                   LogTag::kAudioStatics, window.m_lastStamp, now);
    }
    window.m_bytes += bytes;
    window.m_lastStamp = now;
    m_totalBytes += bytes;
}

void AudioErrorFlow::takeFlowBySpeakers(std::map<u32, u32>& report) {
    for (u32 speakers = 1; speakers <= kMaxSpeakers; ++speakers) {
        // The stamp is left alone, so a running window goes on measuring across reports.
        report[kBytesKeyBase + speakers] = std::exchange(m_windows[speakers].m_bytes, 0);
        report[kDurationKeyBase + speakers] = std::exchange(m_windows[speakers].m_durationMs, 0);
    }
}

AudioErrorFlow::Window& AudioErrorFlow::currentWindow() {
    return m_windows[std::min<size_t>(m_lastPacketStamps.size(), kMaxSpeakers)];
}

}  // namespace VXMediaTrans
