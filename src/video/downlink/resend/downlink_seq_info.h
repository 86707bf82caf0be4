#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Remembers when packets of one audio or video stream were asked for, so that each answer yields
/// a round-trip time. Any thread may call it.
class DownlinkSeqInfo {
public:
    /// A resend request went out with this stamp, which its answer will echo.
    void addSeq(u32 seq, u32 stamp);
    bool containsSeq(u32 seq, u32 stamp) const;
    /// The round-trip time, when the packet answers a request. Each request is answered once.
    std::optional<u32> releaseSeq(u32 seq, u32 stamp, u32 now);
    /// Forgets the resend requests up to and including `seq`.
    void eraseUpTo(u32 seq);

    /// A packet of the fast-access range was pulled. Its answer echoes nothing.
    void markFastAccessStamp(u32 seq, u32 now);
    std::optional<u32> releaseFastAccessStamp(u32 seq, u32 now);
    void clearFastAccessStamps();

    void reset();

private:
    using SeqAndStamp = std::pair<u32, u32>;

    mutable std::mutex m_lock;
    std::map<SeqAndStamp, u32> m_requestCounts;
    std::map<u32, u32> m_fastAccessStamps;
};

}  // namespace VXMediaTrans
