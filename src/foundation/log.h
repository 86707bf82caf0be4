#pragma once

#include <vxmediatrans/events/log.h>

#include "foundation/log_tags.h"

namespace VXMediaTrans {

/// Formats one line behind the local time and hands it to the host as a LogEvent. Any thread may
/// call it; it allocates nothing. A line is cut at 10243 characters, and dropped without a host.
/// No event carries a line end: a text of several lines gives one event for each.
[[gnu::format(printf, 2, 3)]] void logMessage(u32 level, const char* format, ...);

}  // namespace VXMediaTrans
