#pragma once

#include <map>

#include "foundation/object_pool.h"
#include "p2p/frames/p2p_cdn_flac_frame_info.h"

namespace VXMediaTrans {

/// Joins the slices of one stream's FLAC frames, which are too large for one slice, and hands each
/// whole frame to the track switcher. Transport thread only.
class AudioFlacAssembler {
public:
    void onFlacStreamData(const P2PCdnStreamDataPacket& slice, u32 recvStamp);
    void clearFrames() { m_frames.clear(); }
    /// That frame included.
    void dropFramesUpTo(u32 frameId) {
        m_frames.erase(m_frames.begin(), m_frames.upper_bound(frameId));
    }

private:
    /// Null when the frame is too old to find room.
    P2PCdnFlacFrameInfo* findOrAddFrame(u32 frameId);

    std::map<u32, PoolPtr<P2PCdnFlacFrameInfo>> m_frames;
};

}  // namespace VXMediaTrans
