#pragma once

#include <vxmediatrans/trans_message.h>

namespace VXMediaTrans {

inline constexpr u32 kLogDebug = 1;  ///< Only lines relayed from the RTMP library.
inline constexpr u32 kLogInfo = 2;
inline constexpr u32 kLogWarning = 3;
inline constexpr u32 kLogError = 4;

/// One line of the module's log, from any thread. The module neither filters nor stores lines.
struct LogEvent : Record<1002> {
    u32 m_level = kLogInfo;
    const char* m_text = "";  ///< Begins with "[HH:MM:SS] " and has no line end.
};

}  // namespace VXMediaTrans
