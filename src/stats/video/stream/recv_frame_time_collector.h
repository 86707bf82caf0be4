#pragma once

#include <map>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class VideoPlayout;

/// Joins a frame's arrival time with the stage stamps that its sender sent for it, whichever comes
/// first, and hands the whole to the host's decoder. Transport thread only.
class RecvFrameTimeCollector {
public:
    using StageStamps = std::map<u8, u32>;

    explicit RecvFrameTimeCollector(VideoPlayout& playout) : m_playout(playout) {}

    /// Each returns whether the other half was waiting.
    bool pushRecvVideoFrameId(u32 frameId, u32 recvStamp);
    bool pushRecvTimeQuality(u32 frameId, const StageStamps& stages);

private:
    struct Arrival {
        u32 localTime = 0;
        u32 serverTime = 0;
    };

    void handOver(u32 frameId, StageStamps stages, Arrival arrival) const;

    VideoPlayout& m_playout;
    std::map<u32, Arrival> m_recvFrames;
    std::map<u32, StageStamps> m_timeQuality;
};

}  // namespace VXMediaTrans
