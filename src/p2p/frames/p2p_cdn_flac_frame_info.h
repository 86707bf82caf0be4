#pragma once

#include <string_view>
#include <vector>

#include "p2p/frames/slice_frame_info.h"

namespace VXMediaTrans {

/// One frame of FLAC audio being put together from slices. Pooled.
class P2PCdnFlacFrameInfo : public SliceFrameInfo {
public:
    P2PCdnFlacFrameInfo() : SliceFrameInfo("P2PCdnFlacFrameInfo") {}

    /// The payloads in the order of their indexes; valid until the next change.
    std::vector<std::string_view> getPackets() const { return pieces().payloads(); }
};

}  // namespace VXMediaTrans
