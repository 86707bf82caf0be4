#pragma once

#include <span>
#include <string_view>

#include <vxmediatrans/av_frame.h>

namespace VXMediaTrans {

enum class FrameBuildResult { kBuilt, kUnsupportedCodec, kOutOfMemory };

/// Completes a frame that so far holds what its packets said: joins the payloads, of which there
/// is at least one, in host memory and has the host's engine read types and stamps from them.
/// Without success the frame has its frame type and codec, for the log, but no payload.
FrameBuildResult buildVideoFrame(AVFrame& frame, std::span<const std::string_view> payloads);

}  // namespace VXMediaTrans
