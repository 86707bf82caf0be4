#pragma once

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

/// The proxy says that a speaker has stopped speaking. His stream stays.
struct AudioSpeakerStopEvent : Record<1008> {
    u32 m_kind = 1;  ///< Always 1.
    u64 m_uid = 0;
    u64 m_topSid = 0;
};

/// How a speaker's frames fared at play time. It comes every 20 seconds, and on leaving.
struct AudioPlayQualityEvent : Record<1018> {
    u64 m_topSid = 0;
    u64 m_subSid = 0;
    u64 m_speakerUid = 0;
    u32 m_playedFrames = 0;
    u32 m_lostFrames = 0;
    u32 m_discardedFrames = 0;
    u32 m_durationMs = 0;
};

}  // namespace VXMediaTrans
