#pragma once

#include <vxmediatrans/events/log.h>

#include "foundation/log_tags.h"

namespace VXMediaTrans {

/// Formats one line behind the local time and hands it to the host as a LogEvent. Any thread may
/// call it; it allocates nothing. A line is cut at 10243 characters, and dropped without a host.
/// No event carries a line end: the lines of a text of several are joined by blanks.
[[gnu::format(printf, 2, 3)]] void logMessage(u32 level, const char* format, ...);

/// The tail of a thinned line (see `EveryNth`): how many lines like it were left out since the last
/// one logged, or nothing when none were, so that the first occurrence reads as it always has.
class LeftOutNote {
public:
    explicit LeftOutNote(u32 leftOut);
    const char* c_str() const { return m_text; }

private:
    char m_text[40] = {};
};

}  // namespace VXMediaTrans
