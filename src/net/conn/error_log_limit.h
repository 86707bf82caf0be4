#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Lets a recurring error into the log the first time, and again after a number of repeats or
/// after a pause.
class ErrorLogLimit {
public:
    ErrorLogLimit(u32 repeats, u32 pauseMs) : m_repeats(repeats), m_pauseMs(pauseMs) {}

    /// Counts one error.
    bool shouldLog(u32 now) {
        if (m_count % m_repeats == 0 || now - m_lastLogTime > m_pauseMs) {
            m_count = 0;
            m_lastLogTime = now;
        }
        return m_count++ == 0;
    }

private:
    u32 m_repeats;
    u32 m_pauseMs;
    u32 m_count = 0;
    u32 m_lastLogTime = 0;
};

}  // namespace VXMediaTrans
