#pragma once

#include <mutex>

#include <vxmediatrans/av_frame.h>

#include "foundation/host_buffer.h"
#include "video/uplink/sei/sei_codec.h"

namespace VXMediaTrans {

/// Carries the news that a publisher's network has recovered to its viewers, in the SEI of eleven
/// frames. A publisher's object may be used from any thread; a viewer's from one.
class VideoNetworkRecover {
public:
    /// `isEnabled`: the proxy's configuration allows the marker.
    void informNetworkRecover(bool isEnabled);
    /// Replaces the frame with one that has the marker, when one is due. A frame that is not of the
    /// expected form stays as it is.
    bool addSeiNal(HostBuffer& frame, bool isKeyFrame, SeiCodec::Codec codec, u32 frameId);

    /// True once for all the frames that carry one marker.
    bool hasRecoverMarker(const AVFrame& frame, u32 now);

private:
    /// Empty when no marker is due.
    std::string takeMarkerText(u32 frameId);

    std::mutex m_lock;  ///< Guards these two.
    u32 m_pendingMarkers = 0;
    u32 m_markedFrames = 0;

    u32 m_lastDetectStamp = 0;
};

}  // namespace VXMediaTrans
