#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// The state that the audio and the video buffer of one stream tell each other.
struct JitterBufferInfo {
    u32 m_decodeDelta = 0;  ///< 0 until the buffer runs.
    u32 m_bufferPlayTime = 0;
    u32 m_fastDecodeDelta = 0;
    u32 m_maxJitterMinGate = 0;
    u32 m_firstFastCapStamp = 0;
    u32 m_lastFastCapStamp = 0;
    bool m_firstSyncDone = false;
    bool m_smoothIncreasing = false;
    bool m_fastMode = false;
    i32 m_deltaOverMaxTransit = 0;  ///< Decode delta less the largest recent transit.
};

}  // namespace VXMediaTrans
