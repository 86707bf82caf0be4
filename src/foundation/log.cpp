#include "foundation/log.h"

#include <cstdarg>
#include <cstdio>

#include "foundation/host.h"
#include "foundation/text/time_text.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kLineCapacity = 10244;

}  // namespace

void logMessage(u32 level, const char* format, ...) {
    ITransModCallback* const callback = host::attached();
    if (callback == nullptr) {
        return;
    }

    char line[kLineCapacity];
    const std::size_t prefixLength = writeClockPrefix(line);
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line + prefixLength, kLineCapacity - prefixLength, format, arguments);
    va_end(arguments);

    LogEvent event;
    event.m_level = level;
    event.m_text = line;
    callback->onTransMessage(&event);
}

LeftOutNote::LeftOutNote(u32 leftOut) {
    if (leftOut != 0) {
        std::snprintf(m_text, sizeof m_text, " (%u like it left out)", leftOut);
    }
}

}  // namespace VXMediaTrans
