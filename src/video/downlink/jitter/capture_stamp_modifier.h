#pragma once

#include "video/downlink/jitter/frame_queue.h"

namespace VXMediaTrans::CaptureStampModifier {

/// Repairs a queue in which the sender's clock jumped, so that it seems to hold minutes of media.
/// When at least half of the frames, counted from either end, advance plausibly, the others are
/// restamped to continue at their pace. True when the queue was sound or has been repaired.
bool modify(u64 logId, FrameQueue& queue);

}  // namespace VXMediaTrans::CaptureStampModifier
