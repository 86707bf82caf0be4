#pragma once

#include <vxmediatrans/user_info.h>

#include "p2p/selection/peer_score.h"

namespace VXMediaTrans {

/// One peer, or the CDN, as a possible publisher of one sub-stream. Not locked.
class PublisherCandidate {
public:
    /// The score is borrowed; the peer's candidates of all sub-streams share it.
    PublisherCandidate(u64 uid, const PeerScore& peerScore);

    /// A failure at `stamp` keeps the candidate out for 30, 60 or 90 s. 0 stands for a success.
    void setFailedStamp(u32 ssid, u32 stamp);
    void checkFailedTimeout(u32 ssid, u32 now);
    bool isBackingOff() const { return m_failedStamp != 0; }
    void updateResponseTime(u32 ms) { m_responseTimeMs = (ms + m_responseTimeMs) / 2; }

    /// A delay that the peer has measured at its end, to which the way here is added.
    void addDelaySample(u32 delayMs);
    /// A delay measured here, on a slice from the peer.
    void updateStreamDelayByRecvPacket(u32 ssid, u32 delayMs);
    void setDepth(u32 depth);
    void setNetState(u32 netState) { m_netState = netState; }

    u64 getUid() const { return m_uid; }
    const PeerScore& getPeerScore() const { return m_peerScore; }
    u32 getNetState() const { return m_netState; }
    u32 getDelayAverage() const { return m_delays.getAverage(kUnknownDelay); }
    /// Lower is better.
    u32 getScore() const { return getScoreWithDelay(getDelayAverage()); }
    u32 getScoreWithDelay(u32 delayMs) const;

private:
    static constexpr u32 kInitialResponseTimeMs = 1000;

    const u64 m_uid;
    const PeerScore& m_peerScore;
    u32 m_failedStamp = 0;
    u32 m_failedCount = 0;
    u32 m_responseTimeMs = kInitialResponseTimeMs;
    SampleWindowStat m_delays{20};
    u32 m_depth = 0;
    u32 m_netState = NetState::kUnknown;
};

}  // namespace VXMediaTrans
