#pragma once

#include <algorithm>

#include "foundation/stats/sample_window_stat.h"
#include "p2p/stream_rater.h"
#include "p2p/sub_stream.h"

namespace VXMediaTrans {

/// The quality of the way to one peer, and what the peer says of itself. Not locked.
class PeerScore {
public:
    void addRtt(u32 ms) {
        if (ms <= kMaxRttMs) {
            m_rtts.add(ms);
        }
    }
    /// Of the peer's messages to us. The first report counts as lossless.
    void addSentRecv(u32 sent, u32 received) {
        m_received.add(m_sent.getSum() == 0 ? sent : std::min(sent, received));
        m_sent.add(sent);
    }

    u32 getAvgRtt() const { return m_rtts.getAverage(); }
    u32 getSentSum() const { return static_cast<u32>(m_sent.getSum()); }
    u32 getRecvSum() const { return static_cast<u32>(m_received.getSum()); }
    u32 getLossScore() const { return StreamRater::calcLossScore(getSentSum(), getRecvSum()); }
    bool deliversAtLeast(u32 percent) const {
        return u64{getRecvSum()} * 100 >= u64{getSentSum()} * percent;
    }

    /// The uplink bandwidth that a viewer needs to be served by this peer.
    u32 m_bwBar = kClosedBwBar;
    /// The newest slice that the peer had from the CDN, and when it said so.
    u64 m_syncedSeq = 0;
    u32 m_syncedStamp = 0;

private:
    static constexpr u32 kMaxRttMs = 60000;

    SampleWindowStat m_rtts{10};
    SampleWindowStat m_sent{20};
    SampleWindowStat m_received{20};
};

}  // namespace VXMediaTrans
