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
    char* const text = line + prefixLength;
    if (std::strpbrk(text, kLineEnds) == nullptr) {
        callback->onTransMessage(&event);
        return;
    }
    // Each line of a text of several becomes an event of its own behind the same time; line ends
    // and empty lines go.
    bool handedOver = false;
    for (const char* rest = text; *rest != '\0';) {
        const std::size_t length = std::strcspn(rest, kLineEnds);
        const char* const next = rest + length + std::strspn(rest + length, kLineEnds);
        if (length > 0) {
            // The line moves to the front and ends at or before its own line end, so `next` stays.
            std::memmove(text, rest, length);
            text[length] = '\0';
            callback->onTransMessage(&event);
            handedOver = true;
        }
        rest = next;
    }
    if (!handedOver) {
        *text = '\0';
        callback->onTransMessage(&event);
    }
}

LeftOutNote::LeftOutNote(u32 leftOut) {
    if (leftOut != 0) {
        std::snprintf(m_text, sizeof m_text, " (%u like it left out)", leftOut);
    }
}

}  // namespace VXMediaTrans
