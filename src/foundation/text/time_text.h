#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include <vxmediatrans/types.h>

// The system's calendar clock as text. Time-outs use the module clock instead.
namespace VXMediaTrans {

/// Milliseconds since 1970-01-01 UTC.
u64 unixTimeMs();

/// Local time as "2024-03-09 08:05:7.45": the second and the millisecond are not padded.
std::string timeString();

/// The given moment in local time, as "2024-03-09 08:05:07".
std::string dateTimeText(u64 unixMs);

/// Local time as "[03/09/24:08:05:07]".
std::string dateTimeTag();

/// Writes the local time as "[08:05:07] " without allocating, and returns the length written.
std::size_t writeClockPrefix(std::span<char> buffer);

/// Seconds since 1970-01-01 UTC of the local time "2024-03-09 08:05:07"; -1 when the text is too
/// short or the time cannot be represented.
i32 parseDateTime(std::string_view text);

}  // namespace VXMediaTrans
