/*
 * Reads the system clock and turns it into local calendar text, and parses such text back into
 * seconds. The writers share one conversion from Unix milliseconds to broken-down local time and
 * differ only in layout.
 */
#include "foundation/text/time_text.h"

#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>

#include "foundation/text/text_utils.h"

namespace VXMediaTrans {
namespace {

constexpr u64 kMsPerSecond = 1000;
constexpr int kTmBaseYear = 1900;

std::tm localTime(u64 unixMs) {
    // The division drops the milliseconds, so a caller that shows them has to take them from the
    // original value.
    const auto seconds = static_cast<std::time_t>(unixMs / kMsPerSecond);
    std::tm local{};
    localtime_r(&seconds, &local);
    return local;
}

}  // namespace

u64 unixTimeMs() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
}

std::string timeString() {
    // Read once, so that the seconds and the milliseconds in the text belong to the same moment.
    const u64 nowMs = unixTimeMs();
    const std::tm local = localTime(nowMs);
    return formatText("%d-%02d-%02d %02d:%02d:%d.%d", local.tm_year + kTmBaseYear, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                      static_cast<int>(nowMs % kMsPerSecond));
}

std::string dateTimeText(u64 unixMs) {
    const std::tm local = localTime(unixMs);
    return formatText("%d-%02d-%02d %02d:%02d:%02d", local.tm_year + kTmBaseYear, local.tm_mon + 1,
                      local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

std::string dateTimeTag() {
    const std::tm local = localTime(unixTimeMs());
    return formatText("[%02d/%02d/%02d:%02d:%02d:%02d]", local.tm_mon + 1, local.tm_mday,
                      local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
}

std::size_t writeClockPrefix(std::span<char> buffer) {
    const std::tm local = localTime(unixTimeMs());
    // Not strftime, which reads the time zone again on every call and allocates for it.
    formatString(buffer.data(), buffer.size(), "[%02d:%02d:%02d] ", local.tm_hour, local.tm_min,
                 local.tm_sec);
    // Measured in the buffer because `formatString` returns the uncut length, which would point
    // past the end of a short buffer. The buffer needs room for at least the terminating zero.
    return std::strlen(buffer.data());
}

i32 parseDateTime(std::string_view text) {
    constexpr std::string_view kLayout = "YYYY-MM-DD hh:mm:ss";
    if (text.size() < kLayout.size()) {
        return -1;
    }
    // Finds a field by the place of its name in the layout, so case matters: "MM" is at 5 and "mm"
    // at 14. The characters between fields are not checked, and a field that does not start with a
    // number counts as 0.
    const auto field = [&](std::string_view name) {
        const char* first = text.data() + kLayout.find(name);
        int value = 0;
        std::from_chars(first, first + name.size(), value);
        return value;
    };

    std::tm local{};
    // `tm` counts years from 1900 and months from 0, so 2024-03 becomes 124 and 2.
    local.tm_year = field("YYYY") - kTmBaseYear;
    local.tm_mon = field("MM") - 1;
    local.tm_mday = field("DD");
    local.tm_hour = field("hh");
    local.tm_min = field("mm");
    local.tm_sec = field("ss");
    // A negative value lets `mktime` work out whether daylight saving time applies at that moment.
    local.tm_isdst = -1;
    return static_cast<i32>(std::mktime(&local));
}

}  // namespace VXMediaTrans
