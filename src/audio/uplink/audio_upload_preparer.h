#pragma once

#include <vxmediatrans/types.h>

#include "audio/uplink/audio_multi_frame_packet.h"
#include "foundation/object_pool.h"
#include "stats/report/distribution_logger.h"

namespace VXMediaTrans {

struct AudioFrameRequest;

/// Groups the frames of one stream into numbered packets. Sequence numbers are even and step by 2.
/// Used under the uploader's lock.
class AudioUploadPreparer {
public:
    AudioUploadPreparer();

    /// Takes the frame's data. Returns the packet that the frame completes, if any.
    PoolPtr<AudioMultiFramePacket> prepare(AudioFrameRequest& frame, u32 now);
    /// A frame count of 0 leaves that count as it is.
    void setUploadPrepareParam(u8 otherCodecFrames, u8 listedCodecFrames, u8 ftMode);
    void dropOpenPacket() { m_openPacket.reset(); }
    /// Leaves a gap in the numbers, so that the receivers see a new stretch of audio.
    void reset();

    u32 getPacketDuration() const { return m_frameDurationMs * m_framesPerPacket; }

private:
    void followCodec(u32 codecId);
    void followSsrc(u32 ssrc);
    void openPacket(const AudioFrameRequest& frame);
    void traceIn(u32 frameIndex, u32 now);

    PoolPtr<AudioMultiFramePacket> m_openPacket;
    DistributionLogger m_traceLogger;
    u32 m_codecId = 0;
    u32 m_frameDurationMs;
    u32 m_nextSeq = 2;
    u32 m_nextFrameIndex = 1;
    u32 m_listedCodecFrames = 1;
    u32 m_otherCodecFrames = 2;
    u32 m_framesPerPacket = 2;
    u32 m_lastSsrc = 0;
    u8 m_ftMode = 0;  ///< Only logged.
};

}  // namespace VXMediaTrans
