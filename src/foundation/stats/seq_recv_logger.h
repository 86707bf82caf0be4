#pragma once

#include <string>
#include <string_view>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Logs, period by period, the range and the number of the sequence numbers that a receiver saw.
/// It has no lock.
class SeqRecvLogger {
public:
    /// Every line begins with the two names.
    SeqRecvLogger(u32 periodMs, std::string_view name, std::string_view subName);

    void onSeq(u32 seq, u32 now);

    /// Logs the unfinished period, when the receiver stops.
    void flush(u32 now);
    void restart(u32 now);

private:
    void endPeriod(u32 now, const char* suffix);

    u32 m_periodMs;
    std::string m_name;
    std::string m_subName;
    u32 m_periodStart = 0;  ///< 0 before the first sequence number.
    u32 m_count = 0;
    u32 m_minSeq = 0;
    u32 m_maxSeq = 0;  ///< 0 while the period has none.
};

}  // namespace VXMediaTrans
