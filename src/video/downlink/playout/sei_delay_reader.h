#pragma once

#include <vxmediatrans/av_frame.h>

#include "protocol/messages/stream_delay.h"

namespace VXMediaTrans {

/// Reads the times that the media servers write into a stream's SEI now and then, and carries them
/// forward to every frame. Used on the transport thread.
class SeiDelayReader {
public:
    explicit SeiDelayReader(u64 streamId) : m_streamId(streamId) {}

    /// Fills the frame's fields about its way through the servers.
    void read(AVFrame& frame, u32 now);
    /// Stops carrying forward times that are more than a minute old.
    void expire(u32 now);

private:
    void accept(PSeiServerDelayInfo info, u32 now);
    void reportServerPath() const;
    void fillStages(AVFrame& frame) const;

    const u64 m_streamId;
    PSeiServerDelayInfo m_info;
    u32 m_acceptStamp = 0;
    bool m_valid = false;
};

}  // namespace VXMediaTrans
