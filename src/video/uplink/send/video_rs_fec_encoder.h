#pragma once

#include <string>
#include <vector>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Collects consecutive packets into a group and computes its parity.
class VideoRsFecEncoder {
public:
    struct Parity {
        u32 m_firstSeq = 0;
        u8 m_dataCount = 0;
        std::vector<std::string> m_blocks;
    };

    /// A gap in the sequence numbers discards the open group.
    void add(u32 seq, std::string block, u32 now);
    /// Ends the group. It yields no blocks when it is too large for the code.
    Parity encode(u32 parityCount);

    u32 size() const { return static_cast<u32>(m_group.size()); }
    bool isTimedOut(u32 now) const { return now - m_groupStart >= m_timeoutMs; }
    void setTimeout(u32 timeoutMs) { m_timeoutMs = timeoutMs; }
    void reset() { *this = {}; }

private:
    std::vector<std::string> m_group;
    u32 m_firstSeq = 0;
    u32 m_lastSeq = 0;
    u32 m_groupStart = 0;
    u32 m_timeoutMs = 1000;
};

}  // namespace VXMediaTrans
