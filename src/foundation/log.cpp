#include "foundation/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/host.h"
#include "foundation/text/time_text.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kLineCapacity = 10244;
constexpr char kLineEnds[] = "\r\n";

/// Makes `text` one line in place: line ends at its start and end go, and each run of them within
/// it becomes one blank. A text of several lines (an HTTP request) stays one event, so no other
/// thread's line comes between its lines.
void joinLines(char* text) {
    if (std::strpbrk(text, kLineEnds) == nullptr) {
        return;
    }
    char* out = text;
    for (const char* rest = text + std::strspn(text, kLineEnds); *rest != '\0';) {
        const std::size_t length = std::strcspn(rest, kLineEnds);
        std::memmove(out, rest, length);
        out += length;
        rest += length;
        rest += std::strspn(rest, kLineEnds);
        if (*rest != '\0') {
            *out++ = ' ';
        }
    }
    *out = '\0';
}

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
    joinLines(line + prefixLength);
    callback->onTransMessage(&event);
}

LeftOutNote::LeftOutNote(u32 leftOut) {
    if (leftOut != 0) {
        std::snprintf(m_text, sizeof m_text, " (%u like it left out)", leftOut);
    }
}

}  // namespace VXMediaTrans
