#pragma once

// The little that the module reads inside a coded video frame: the header byte of its first slice.

#include <vxmediatrans/av_frame.h>

namespace VXMediaTrans {

/// Whether other frames may depend on this one. True whenever the payload does not say.
bool getFrameReference(const AVFrame& frame);

/// Whether this is an H.265 picture that needs frames from before its key frame.
bool isRaslFrame(const AVFrame& frame);

}  // namespace VXMediaTrans
