#pragma once

#include <map>
#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Holds the speakers' volumes that come with a mixed audio stream until the audio that they belong
/// to is heard. It has no lock.
class MixAudioVolNotify {
public:
    using Volumes = std::map<u64, u32>;  ///< By uid.

    /// Play time less capture stamp of the audio. While it is 0 nothing is held back.
    void setAudioRenderDelta(u32 deltaMs) { m_audioRenderDelta = deltaMs; }
    /// Replaces what is held for the same stamp.
    void pushMixAudioVol(u32 stamp, Volumes volumes);
    /// Takes out the volumes that are due, oldest first.
    std::vector<Volumes> obtainNotifyMixAudioVol(u32 now);

private:
    std::map<u32, Volumes> m_volumes;
    u32 m_audioRenderDelta = 0;
    u32 m_lastLogStamp = 0;
};

}  // namespace VXMediaTrans
