#pragma once

#include <map>
#include <utility>
#include <vector>

#include <vxmediatrans/av_frame.h>

#include "foundation/stats/value_accumulator.h"

namespace VXMediaTrans {

/// Measures how late one speaker's audio plays, and how far that is from the speaker's video.
/// Used under the lock of its owner's manager.
class AudioDelayStatics {
public:
    /// Play time by capture stamp.
    using PlayTimes = std::map<u32, u32>;

    static constexpr i32 kNoMinAvDelta = 100000;

    explicit AudioDelayStatics(u64 uid);

    void reset() { m_samples = {}; }

    /// `videoDelay` is play time less capture stamp of the stream's video, or 0. The caller reads
    /// it before locking, since A/V sync takes the locks of the two sides the other way round.
    void onFramePlayed(const AVFrame& frame, u32 playTime, u32 videoDelay);
    void updateMaxDeviceDelay(u32 ms);

    u32 takeMaxDeviceDelay() { return std::exchange(m_samples.m_maxDeviceDelayMs, 0); }
    i32 takeMaxAvDelta() { return std::exchange(m_samples.m_maxAvDelta, 0); }
    i32 takeMinAvDelta() { return std::exchange(m_samples.m_minAvDelta, kNoMinAvDelta); }
    u32 takeAveragePlayDelay() { return std::exchange(m_samples.m_playDelay, {}).average(); }
    PlayTimes takePlayTimes() { return std::exchange(m_samples.m_playTimes, {}); }
    std::vector<u32> takeRecvToPlaySamples() { return std::exchange(m_samples.m_recvToPlay, {}); }

private:
    struct Samples {
        u32 m_maxDeviceDelayMs = 0;
        i32 m_maxAvDelta = 0;
        i32 m_minAvDelta = kNoMinAvDelta;
        std::vector<u32> m_recvToPlay;
        PlayTimes m_playTimes;
        ValueAccumulator m_playDelay;
    };

    const u64 m_uid;
    Samples m_samples;
};

}  // namespace VXMediaTrans
