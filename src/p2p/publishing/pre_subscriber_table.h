#pragma once

#include <map>
#include <set>

#include "p2p/sub_stream.h"

namespace VXMediaTrans {

/// The viewers that have just left us on one sub-stream. Their new publisher starts above what they
/// hold, so for 20 s they still get from us the older slices that reach us late.
/// Transport thread only.
class PreSubscriberTable {
public:
    /// `heldSeqs` is what the viewer held when it subscribed, `reportedSeqs` when it left.
    void add(u64 uid, const SeqsByStream& heldSeqs, const SeqsByStream& reportedSeqs, u32 now);
    /// Adds to `uids` those that still expect the slice.
    void getPreSubscriberVideo(u64 streamId, u64 seq, std::set<u64>& uids) const;
    void purge(u32 ssid, u32 now);

private:
    struct Range {
        u64 m_after = 0;
        u64 m_last = 0;
    };
    struct PreSubscriber {
        std::map<u64, Range> m_ranges;  ///< By stream id.
        u32 m_stamp = 0;
    };

    std::map<u64, PreSubscriber> m_entries;
};

}  // namespace VXMediaTrans
