#include "foundation/log.h"

#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "foundation/host.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kLineCapacity = 10244;

std::size_t writeTimePrefix(char* line) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Not strftime, which reads the time zone again on every call and allocates for it.
    return std::snprintf(line, kLineCapacity, "[%02d:%02d:%02d] ", local.tm_hour, local.tm_min,
                         local.tm_sec);
}

}  // namespace

void logMessage(u32 level, const char* format, ...) {
    ITransModCallback* const callback = host::attached();
    if (callback == nullptr) {
        return;
    }

    char line[kLineCapacity];
    const std::size_t prefixLength = writeTimePrefix(line);
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line + prefixLength, kLineCapacity - prefixLength, format, arguments);
    va_end(arguments);

    LogEvent event;
    event.m_level = level;
    event.m_text = line;
    callback->onTransMessage(&event);
}

}  // namespace VXMediaTrans
