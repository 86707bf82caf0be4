#pragma once

#include <map>

#include "foundation/stats/sample_window_stat.h"

namespace VXMediaTrans {

/// Finds how many sub-streams the uplink can serve, from the loss that the peers report.
///
/// Without loss the limit grows by half up to a learnt threshold and by a tenth beyond it. Loss
/// cuts it to what got through, and makes the load of that moment the threshold. Not locked.
class P2PUploadLimiter {
public:
    explicit P2PUploadLimiter(u32 now) : m_lastUpdateStamp(now) {}

    /// What a peer says of our messages to it.
    void addPeerFlow(u64 uid, u32 sent, u32 received);
    /// Once a second: the sub-streams being served.
    void addActualUpload(u32 count) { m_actualUploads.add(count); }

    bool isUpdateDue(u32 now) const;
    /// The next limit.
    u32 update(u32 current, u32 lowest, u32 highest, u32 now);

private:
    struct Flow {
        u64 m_sent = 0;
        u64 m_received = 0;
    };

    static constexpr u32 kNoThreshold = 0xFFFFFFFF;
    static constexpr u32 kSampleCount = 10;

    /// In 1/10000.
    u32 takeRecvRate();
    Flow findWorstPeer() const;
    u32 raisedLimit(u32 current, u32 actual) const;
    void offerThreshold(u32 carried);

    u32 m_threshold = kNoThreshold;
    u32 m_lastUpdateStamp;
    Flow m_total;
    std::map<u64, Flow> m_peerFlows;
    SampleWindowStat m_thresholdSamples{kSampleCount};
    SampleWindowStat m_actualUploads{kSampleCount};
};

}  // namespace VXMediaTrans
