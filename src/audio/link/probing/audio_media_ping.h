#pragma once

#include <atomic>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

struct PMVoiceP2PPing;
struct PP2pPing3;
struct PSdkToSdkPing;

/// Measures the round trip of speech. A speaker pings every ten seconds, each proxy on the way adds
/// a hop with its round trip, and a listener completes the last hop and adds them up.
///
/// The uploaders tick it, one at a time; the rest comes on the transport thread.
class AudioMediaPing {
public:
    /// For every frame that is published.
    void onTimer(u32 now);
    void reset();

    // The listener's side, which keeps no state.
    static void onP2pMediaPing(const PP2pPing3& ping);
    static void onQVSP2pMediaPing(const PSdkToSdkPing& ping);
    static void onMVoiceP2PPing(const PMVoiceP2PPing& ping);

private:
    void sendMediaPing();

    std::atomic<u32> m_seq = 0;
    std::atomic<u32> m_lastPingTime = 0;  ///< 0 before the first frame.
};

}  // namespace VXMediaTrans
