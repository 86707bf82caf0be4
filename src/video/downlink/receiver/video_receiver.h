#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "foundation/stats/sample_window_stat.h"
#include "foundation/stats/seq_recv_logger.h"
#include "protocol/wire/stream_group_id.h"
#include "stats/video/video_loss_analyzer.h"
#include "video/downlink/receiver/fast_access_handler.h"
#include "video/downlink/receiver/request_interval_estimator.h"
#include "video/downlink/receiver/video_recv_seq_check.h"
#include "video/downlink/receiver/video_recv_seq_range.h"
#include "video/downlink/resend/downlink_seq_info.h"
#include "video/downlink/resend/fast_access_resend.h"
#include "video/downlink/resend/resend_req_helper.h"
#include "video/downlink/resend/seq_index_map.h"
#include "video/downlink/resend/video_downlink_resend.h"
#include "video/downlink/resend/video_loss_tracker.h"
#include "video/downlink/video_seq.h"

namespace VXMediaTrans {

class RttEstimator;
class SubscribeManager;
class VideoProxyConfig;
class VideoStatics;

/// Sees every proxy packet of a watched stream before it is put into a frame. It finds the gaps,
/// has them asked for, pulls the backlog of a quick start, and tells the jitter buffers how much
/// time resends need.
///
///     gap -> ResendReqHelper -> VideoDownlinkResend -> proxy
///     FastAccessHandler -^   -> FastAccessResend    -^
///
/// Operations belong to the transport thread unless they say otherwise. The components that other
/// threads reach guard themselves.
class VideoReceiver {
public:
    explicit VideoReceiver(StreamManager& stream);
    ~VideoReceiver();

    /// Takes duplicates too, marked as such.
    void onVideoPacket(PStreamData3& packet, u32 now);
    /// Enters an arrival into the log of sequences.
    void recordSeq(u32 seq, bool fastAccess, u32 now);
    u32 estimateRequestInterval(const PStreamData3& packet, u32 now);
    void onTimer(u32 now);
    /// On the media-task thread.
    void onMediaTaskCycle(u32 now);
    void reset();

    void enterFastAccess(u32 firstSeq, u32 lastSeq);
    /// On the decode thread.
    void onFastAccessFinished();

    // What is known of the links: the viewer's two directions, the publisher's uplink, both RTTs
    void onDownlinkRtt(u32 sendTime, u32 now) { m_resendQueue.onDownlinkRtt(sendTime, now); }
    void onDownlinkStatics(u32 sent, u32 received);
    void onUplinkStatics(u32 sent, u32 received);
    void onSpeakerStatics(u32 sent, u32 received, u32 rttMs);
    void onP2pVideoPing(u32 senderRttMs, u32 receiverRttMs);

    /// The frames from `frameBefore` up to, but not including, `frameAfter` were not played.
    void findLossReason(u32 frameBefore, u32 frameAfter, u32 now);

    // For the components, on any thread
    /// Does nothing for a packet that has come or is being asked for.
    void addResendRequest(u32 seq, u32 firstRto, bool fastAccess, u32 now);
    void cancelResend(u32 seq);
    /// Whether the budget allows a request now. If so it is booked as sent.
    bool admitResend(u32 seq, u32 now);
    bool isWorthRequesting(u32 seq) const;
    /// The proxy sends the backlog reliably, so asking for it again is pointless.
    bool isBacklogPushedOverTcp() const;
    /// The sequence up to which frames have been decoded or given up; 0 for none.
    u32 getMaxPushedSeq() const;
    u32 getResendRto() const;
    /// The time that there is for repairing a loss.
    u32 getResendAlive() const;
    StreamGroupId getRequestGroupId() const;

    StreamManager& getStreamManager() const { return m_stream; }
    const VideoProxyConfig& getProxyConfig() const { return m_config; }
    RttEstimator& getRttEstimator() const;
    VideoRecvSeqRange& getSeqRange() { return m_seqRange; }
    FastAccessHandler& getFastAccessHandler() { return m_fastAccess; }
    ResendReqHelper& getResendReqHelper() { return m_resendQueue; }
    DownlinkSeqInfo& getDownlinkSeqInfo() { return m_requestedSeqs; }
    VideoDownlinkResend& getDownlinkResend() { return m_downlinkResend; }
    FastAccessResend& getFastAccessResend() { return m_fastAccessResend; }
    SeqIndexMap& getSeqIndexMap() { return m_seqIndex; }
    VideoLossTracker& getLossTracker() { return m_lossTracker; }
    VideoLossAnalyzer& getPacketLossAnalysis() { return m_lossAnalyzer; }

private:
    static constexpr u32 kRequestIntervalSamples = 100;

    void markReceived(const PStreamData3& packet, u32 now);
    void trackRecovery(const PStreamData3& packet, u32 now);
    void detectLoss(const PStreamData3& packet, u32 now);
    u32 scaleFirstRto(u32 rto, u32 seq, u32 newestSeq) const;
    void checkPreviousUnresendSeq(u32 first, u32 last, u32 now);
    void readServerStatus(const PStreamData3& packet, u32 now);
    void onServerReceived(u32 seq, u32 now);
    void onResendSent(u32 seq, u32 now);

    void calculateDownlinkResendJitter();
    u32 findNextIndexedFrame(u32 frameBefore, u32 frameAfter) const;
    std::optional<std::pair<u32, u32>> findLostPackets(u32 firstLost, u32 nextFrame) const;

    StreamManager& m_stream;
    SubscribeManager& m_subscriptions;
    VideoStatics& m_statics;
    const VideoProxyConfig& m_config;

    SampleWindowStat m_requestIntervals{kRequestIntervalSamples};
    RequestIntervalEstimator m_intervalEstimator;
    VideoRecvSeqRange m_seqRange;
    FastAccessHandler m_fastAccess{*this};
    ResendReqHelper m_resendQueue{*this};
    DownlinkSeqInfo m_requestedSeqs;
    VideoDownlinkResend m_downlinkResend{*this};
    FastAccessResend m_fastAccessResend{*this};
    VideoLossTracker m_lossTracker;
    VideoLossAnalyzer m_lossAnalyzer;
    SeqIndexMap m_seqIndex;
    VideoRecvSeqCheck m_seqCheck{*this};
    u32 m_lastJitterTime = 0;

    SeqRecvLogger m_seqLog;
    std::mutex m_fastAccessLogLock;  ///< The decode thread ends that log.
    SeqRecvLogger m_fastAccessSeqLog;
};

}  // namespace VXMediaTrans
