#pragma once

#include "video/downlink/jitter/frame_queue.h"

namespace VXMediaTrans {

/// Measures by how much a frame's transit differs from that of the frame captured before it.
/// Used under its jitter buffer's lock.
class TransitDiffMeter {
public:
    /// The difference in ms; 0 for a repeated frame, for one without a predecessor and for the
    /// first two frames.
    u32 measure(u32 captureStamp, u32 recvStamp, u32 frameId);
    void clear() { m_frames.clear(); }

private:
    FrameQueue m_frames;
};

}  // namespace VXMediaTrans
