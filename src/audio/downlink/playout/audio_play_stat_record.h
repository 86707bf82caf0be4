#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// What push play has done with one speaker's audio since the record was last taken.
struct AudioPlayStatRecord {
    u32 m_sysPlayMs = 0;  ///< The sum of the times that came with the host's pulls.
    u32 m_played = 0;
    u32 m_netLost = 0;
    u32 m_discardedActive = 0;
    u32 m_discardedInactive = 0;
    u32 m_outdated = 0;
    u32 m_stalls = 0;
    u32 m_volumeSum = 0;
    u32 m_volumeSamples = 0;
};

/// The same for pull play.
struct AudioPullPlayStat {
    u32 m_playedMs = 0;
    u32 m_added = 0;
    u32 m_out = 0;
    u32 m_criticalOut = 0;
    u32 m_emptyPulls = 0;  ///< Pulls for which not even a critical frame was there.
    u32 m_discardedActive = 0;
    u32 m_discardedInactive = 0;
    u32 m_outdated = 0;
    u32 m_hostBufferedMs = 0;  ///< What the host held after its last pull.
};

}  // namespace VXMediaTrans
