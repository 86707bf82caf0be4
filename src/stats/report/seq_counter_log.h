#pragma once

#include <string>
#include <string_view>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Counts the sequence numbers that pass a point and logs one line for each period.
/// It has no lock: its owner calls it from one thread.
class SeqCounterLog {
public:
    SeqCounterLog(u32 periodMs, std::string_view tag, std::string_view name);

    void onSeq(u32 now);
    /// Logs the unfinished period.
    void finish(u32 now);
    void restart(u32 now);

private:
    static constexpr std::size_t kMaxTextLength = 99;

    const u32 m_period;
    const std::string m_tag;
    const std::string m_name;
    u32 m_startStamp = 0;
    u32 m_count = 0;
};

}  // namespace VXMediaTrans
