#pragma once

#include <atomic>
#include <cstdarg>
#include <string>

namespace VXMediaTrans {

/// Takes the lines of the `SdkLogger`, from any thread.
class SdkLogSink {
public:
    virtual ~SdkLogSink() = default;
    virtual int onLogCallback(int level, const std::string& text) = 0;
};

/// The process-wide logger of the RTMP push. Lines carry the local time, are cut at 4095
/// characters and are dropped while there is no sink. Any thread may log.
class SdkLogger {
public:
    /// Unlike the levels of `logMessage`, these rise with verbosity.
    enum Level : int { kError = 1, kWarn = 2, kInfo = 3, kDebug = 4 };

    static SdkLogger& instance();

    /// The sink is borrowed; null removes it.
    void setSink(SdkLogSink* sink) { m_sink = sink; }
    SdkLogSink* getSink() const { return m_sink; }

    [[gnu::format(printf, 3, 0)]] void log(int level, const char* format, va_list arguments) const;
    [[gnu::format(printf, 2, 3)]] void error(const char* format, ...) const;
    [[gnu::format(printf, 2, 3)]] void warn(const char* format, ...) const;
    [[gnu::format(printf, 2, 3)]] void info(const char* format, ...) const;
    [[gnu::format(printf, 2, 3)]] void debug(const char* format, ...) const;

private:
    std::atomic<SdkLogSink*> m_sink = nullptr;
};

}  // namespace VXMediaTrans
