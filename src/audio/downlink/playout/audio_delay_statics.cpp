/*
 * Turns each played frame's stamps into delay samples and running extremes. The take methods hand
 * these out and clear them, so a report covers the time since the previous take.
 */
#include "audio/downlink/playout/audio_delay_statics.h"

#include <algorithm>

#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kImplausibleDelayMs = 600000;
constexpr i32 kLoggedAvDeltaMs = 3000;

}  // namespace

AudioDelayStatics::AudioDelayStatics(u64 uid) : m_uid(uid) {
    logMessage(kLogInfo, "%s object:%p, speakerUid:%llu", LogTag::kAudioStatics,
               static_cast<void*>(this), uid);
}

void AudioDelayStatics::onFramePlayed(const AVFrame& frame, u32 playTime, u32 videoDelay) {
    const u32 audioDelay = playTime - frame.m_capStamp;
    m_samples.m_playDelay.add(audioDelay);
    m_samples.m_playTimes[frame.m_capStamp] = playTime;
    // A receive stamp 5 ms after playTime wraps to 4294967291, so this one bound also rejects
    // negative waits.
    if (const u32 waited = playTime - frame.m_recvStamp; waited < kImplausibleDelayMs) {
        m_samples.m_recvToPlay.push_back(waited);
    }

    // An unknown delay on either side counts as a delta of 0, which still pulls the minimum down
    // from kNoMinAvDelta. Video at 500 ms and audio at 300 ms give 200: the video lags.
    const i32 delta =
        videoDelay != 0 && audioDelay != 0 ? static_cast<i32>(videoDelay - audioDelay) : 0;
    m_samples.m_maxAvDelta = std::max(m_samples.m_maxAvDelta, delta);
    m_samples.m_minAvDelta = std::min(m_samples.m_minAvDelta, delta);
    if (delta >= kLoggedAvDeltaMs) {
        logMessage(kLogInfo, "%s, object:%p, speakerUid:%llu, AVsync Delta:%d,%u,%u,%d,%d,",
                   LogTag::kAudioStatics, static_cast<void*>(this), m_uid, delta, videoDelay,
                   audioDelay, m_samples.m_maxAvDelta, m_samples.m_minAvDelta);
    }
}

void AudioDelayStatics::updateMaxDeviceDelay(u32 ms) {
    m_samples.m_maxDeviceDelayMs = std::max(m_samples.m_maxDeviceDelayMs, ms);
}

}  // namespace VXMediaTrans
