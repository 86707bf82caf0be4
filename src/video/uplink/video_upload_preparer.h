#pragma once

#include <vector>

#include "foundation/object_pool.h"
#include "protocol/messages/stream_data.h"

namespace VXMediaTrans {

struct VideoFrameRequest;

/// Cuts frames into packets of near-equal size and numbers both. Numbers never go back.
class VideoUploadPreparer {
public:
    struct Settings {
        StreamGroupId m_streamGroupId;
        u64 m_uid = 0;
        u32 m_payloadSize = 0;
        u32 m_spreadMs = 0;  ///< The packets fall due evenly over this time.
        bool m_hasRecoverMarker = false;
        bool m_leavesFrameIdOpen = false;  ///< Frames get their ids as they leave.
    };

    struct SeqRange {
        u32 m_first;
        u32 m_last;
    };

    /// None when the frame has more packets than a packet can count.
    std::vector<PoolPtr<PStreamData3>> prepare(const VideoFrameRequest& frame,
                                               const Settings& settings, u32 now);
    /// Uses up the numbers of a frame that is not sent.
    SeqRange reserveSequenceRange(const VideoFrameRequest& frame, u32 payloadSize);
    /// Leaves a gap, by which receivers tell a new start.
    void restart();

    u32 getNextFrameId() const { return m_nextFrameId; }

private:
    void updateFrameTypeHistory(u32 frameType);

    u32 m_lastKeyFrameId = 0;
    u32 m_nextFrameId = 1;
    u32 m_nextSeq = 2;
    u32 m_frameTypeHistory = 0;
};

}  // namespace VXMediaTrans
