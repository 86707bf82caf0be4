#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class VideoReceiver;

/// Looks one RTO ahead of the decoder and has the missing packets up to there asked for at once,
/// when the proxy's configuration says so. Used on the media-task thread.
class VideoRecvSeqCheck {
public:
    explicit VideoRecvSeqCheck(VideoReceiver& receiver) : m_receiver(receiver) {}

    void onTick(u32 now);
    void clear();

private:
    /// The last sequence of the frame that will be decoded one RTO from now; 0 when unknown.
    u32 findTargetSeq(u32 now) const;
    void requireUpTo(u32 target, u32 now);

    VideoReceiver& m_receiver;
    u32 m_lastCheckTime = 0;
    u32 m_lastTarget = 0;
};

}  // namespace VXMediaTrans
