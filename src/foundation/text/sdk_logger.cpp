/*
 * Formats printf-style messages behind a clock prefix in a stack buffer and hands the line to the
 * installed sink, on the calling thread. The level functions only collect their arguments and pass
 * them to `log`.
 */
#include "foundation/text/sdk_logger.h"

#include <cstdio>

#include "foundation/text/time_text.h"

namespace VXMediaTrans {
namespace {

constexpr std::size_t kLineBytes = 4096;

}  // namespace

SdkLogger& SdkLogger::instance() {
    static SdkLogger s_logger;
    return s_logger;
}

void SdkLogger::log(int level, const char* format, va_list arguments) const {
    // Loaded once, so that the null check and the call below see the same pointer even if another
    // thread changes the sink in between.
    SdkLogSink* sink = getSink();
    if (sink == nullptr) {
        return;
    }
    char line[kLineBytes] = {};
    const std::size_t prefixLength = writeClockPrefix(line);
    // The prefix "[08:05:07] " takes 11 of the 4096 bytes, which leaves 4084 characters for the
    // message.
    std::vsnprintf(line + prefixLength, sizeof(line) - prefixLength, format, arguments);
    sink->onLogCallback(level, line);
}

void SdkLogger::error(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    log(kError, format, arguments);
    va_end(arguments);
}

void SdkLogger::warn(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    log(kWarn, format, arguments);
    va_end(arguments);
}

void SdkLogger::info(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    log(kInfo, format, arguments);
    va_end(arguments);
}

void SdkLogger::debug(const char* format, ...) const {
    va_list arguments;
    va_start(arguments, format);
    log(kDebug, format, arguments);
    va_end(arguments);
}

}  // namespace VXMediaTrans
