#pragma once

#include "p2p/frames/slice_frame_info.h"

namespace VXMediaTrans {

/// One message of a signal stream being put together from slices. Pooled.
class P2PCdnSignalStreamFrameInfo : public SliceFrameInfo {
public:
    P2PCdnSignalStreamFrameInfo() : SliceFrameInfo("P2PCdnSignalStreamFrameInfo") {}
};

}  // namespace VXMediaTrans
