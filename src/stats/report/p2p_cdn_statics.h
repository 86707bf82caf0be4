#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/stats/sample_window_stat.h"
#include "p2p/sub_stream.h"
#include "stats/report/report_key.h"

namespace VXMediaTrans {

class P2PReceiver;
struct MetricsEvent;
struct PeerNodeRecord;

/// Counts what the P2P path of one stream receives, sends and tries. Most counts go to the
/// stream's heart report at once; all add up over a period of 20 s, which ends in `MetricsEvent`s.
///
/// Any thread may count; the lock guards the period. Reports are made on the transport thread.
class P2PCdnStatics {
public:
    explicit P2PCdnStatics(P2PReceiver& receiver) : m_receiver(receiver) {}

    void setStartStamp(u32 stamp) { m_lastSendStamp = stamp; }
    /// Ends the period on every 20th tick, or now with `force`.
    void sendP2PCdnStatics(u32 tick, bool force);

    // Bytes received: all, those that had come before, and those that were new.
    void addCdnTotalFlow(u32 bytes) { add(ReportKey::kCdnTotalBytes, bytes); }
    void addCdnRepeatFlow(u32 bytes) { add(ReportKey::kCdnRepeatBytes, bytes); }
    void addCdnValidFlow(u32 bytes) { add(ReportKey::kCdnValidBytes, bytes); }
    void addP2pTotalFlow(u32 bytes) { add(ReportKey::kP2pTotalBytes, bytes); }
    void addP2pRepeatFlow(u32 bytes) { add(ReportKey::kP2pRepeatBytes, bytes); }
    void addP2pValidFlow(u32 bytes) { add(ReportKey::kP2pValidBytes, bytes); }
    void addRangeTotalFlow(u32 bytes) { add(ReportKey::kRangeTotalBytes, bytes); }
    void addRangeValidFlow(u32 bytes) { add(ReportKey::kRangeValidBytes, bytes); }

    // The CDN's bytes by why they were pulled.
    void addFullStreamFlow(u32 bytes) { add(ReportKey::kFullStreamBytes, bytes); }
    void addCompeteFlow(u32 bytes) { add(ReportKey::kCompeteBytes, bytes); }
    void addFixedFlow(u32 bytes) { add(ReportKey::kFixedBytes, bytes); }
    void addForceFlow(u32 bytes) { add(ReportKey::kForceBytes, bytes); }
    void addHttpHeaderFlow(u32 bytes) { add(ReportKey::kHttpHeaderBytes, bytes); }
    void addSliceErrorFlow(u32 bytes) { add(ReportKey::kSliceErrorBytes, bytes); }

    // Other traffic with peers.
    void addStreamUpFlow(u32 bytes) { add(ReportKey::kStreamUpBytes, bytes); }
    void addSignalUpFlow(u32 bytes) { add(ReportKey::kSignalUpBytes, bytes); }
    void addSignalDownFlow(u32 bytes) { add(ReportKey::kSignalDownBytes, bytes); }

    // Subscriptions: with peers, by competing, and of any kind.
    void addPublisherTimeout() { add(ReportKey::kPeerSubscribeTimeouts); }
    void addRejectSubscribe() { add(ReportKey::kPeerSubscribeFailures); }
    void addPeerSubscribeSuccess() { add(ReportKey::kPeerSubscribeSuccesses); }
    void addCompeteTimeout() { add(ReportKey::kCompeteSubscribeTimeouts); }
    void addCompeteFail() { add(ReportKey::kCompeteSubscribeFailures); }
    void addCompeteSuccess() { add(ReportKey::kCompeteSubscribeSuccesses); }
    void addCompeteSubscribe() { add(ReportKey::kCompeteSubscribeTotal); }
    void addSubscribeSent() { add(ReportKey::kSubscribeTotal); }
    void addSubscribeSuccess() { add(ReportKey::kSubscribeSuccesses); }
    void addSubscribeFail() { add(ReportKey::kSubscribeFailures); }
    void addSubscribeTimeout() { add(ReportKey::kSubscribeTimeouts); }
    void addForceSubscribe() { add(ReportKey::kForceSubscribes); }

    // Pulls of missing slices: the requests, then the slices in them.
    void addSliceResend() { add(ReportKey::kResends); }
    void addSliceResendTimeout() { add(ReportKey::kResendTimeouts); }
    void addSliceResendError() { add(ReportKey::kResendErrors); }
    void addSliceResendMiss() { count(&Period::m_resendMisses); }
    void addCdnResend(u32 slices) { count(&Period::m_cdnResends, slices); }
    void addCdnResendDup() { count(&Period::m_cdnResendDups); }

    void addFrameComplete() { add(ReportKey::kFullCount); }
    void addFrameIncomplete() { add(ReportKey::kNotFullCount); }
    /// A failed answer, a time-out or a broken slice of a CDN pull.
    void addP2pError() { count(&Period::m_errors); }
    void addSliceCount() { count(&Period::m_slices); }
    void addSliceError() { count(&Period::m_sliceErrors); }
    void addSliceNumSample(u32 slices) { sample(&Period::m_sliceCounts, slices); }
    void addSubStreamDelay(u32 index, u32 delayMs);
    void changeSpeaker();

    // Peers.
    void setPunchNodes(u32 peers) { set(ReportKey::kHasPunchNodes, m_punchNodes, peers); }
    /// These two run on across periods.
    void setPunchTries(u32 tries) { set(ReportKey::kPunchTries, m_punches.m_tries, tries); }
    void setPunchFails(u32 fails) { set(ReportKey::kPunchFailures, m_punches.m_fails, fails); }
    void addPeerEliminated() { count(&Period::m_eliminatedPeers); }
    void addPeerRtt(u32 ms) { sample(&Period::m_peerRtts, ms); }
    void addPeerNodeCount(u32 listed) { sample(&Period::m_nodeCounts, listed); }
    void updateNodes(const std::vector<PeerNodeRecord>& nodes);
    /// The number of sub-streams that a new CDN pull leaves to the peers.
    void addRefreshSubStreamSample(u32 count) { sample(&Period::m_peerSubStreams, count); }

private:
    static constexpr u32 kCountedKeys = static_cast<u32>(ReportKey::kNotFullCount) + 1;

    struct Period {
        u32 operator[](ReportKey key) const { return m_byKey[static_cast<u32>(key)]; }

        std::array<u32, kCountedKeys> m_byKey{};
        u32 m_resendMisses = 0;
        u32 m_cdnResends = 0;
        u32 m_cdnResendDups = 0;
        u32 m_errors = 0;
        u32 m_slices = 0;
        u32 m_sliceErrors = 0;
        u32 m_eliminatedPeers = 0;
        SampleWindowStat m_sliceCounts{20};
        SampleWindowStat m_peerSubStreams{5};
        SampleWindowStat m_peerRtts{350};
        SampleWindowStat m_nodeCounts{20};
        PerSubStream<u32> m_subStreamDelays{};  ///< Smoothed.
        std::set<u64> m_listedPeers;
    };

    struct Punches {
        u32 m_tries = 0;
        u32 m_fails = 0;

        bool operator==(const Punches&) const = default;
    };

    void add(ReportKey key, u32 amount = 1);
    void count(u32 Period::*counter, u32 amount = 1);
    void sample(SampleWindowStat Period::*window, u32 value);
    void set(ReportKey key, u32& member, u32 value);

    MetricsEvent makeEvent() const;
    void fillCounters(MetricsEvent& event, const Period& period);
    void fillFlowMetrics(MetricsEvent& event, const Period& period) const;
    void fillSliceMetrics(MetricsEvent& event, const Period& period) const;
    void fillPeerMetrics(MetricsEvent& event, const Period& period);
    void sendPeerSubscribeMetrics(const Period& period, u32 durationMs) const;
    void sendSubscribeTotals(const Period& period, u32 durationMs) const;
    /// As it is, or as an "sdk" report when the host wants those.
    void sendEither(MetricsEvent& event, u32 sdkRetCode, u32 durationMs) const;
    void sendSdkReport(const MetricsEvent& metrics, u32 retCode, u32 durationMs) const;

    P2PReceiver& m_receiver;
    std::mutex m_lock;
    Period m_period;

    // The transport thread's alone.
    u32 m_punchNodes = 0;
    Punches m_punches;
    Punches m_reportedPunches;
    u32 m_lastSendStamp = 0;
};

}  // namespace VXMediaTrans
