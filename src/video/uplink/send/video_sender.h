#pragma once

#include <map>
#include <memory>
#include <memory_resource>
#include <vector>

#include "foundation/text/string_builder.h"
#include "stats/report/distribution_logger.h"
#include "video/uplink/send/video_flow_controller.h"
#include "video/uplink/send/video_frame_stamp_map.h"
#include "video/uplink/send/video_rs_fec_sender.h"
#include "video/uplink/send/video_send_policy.h"
#include "video/uplink/send/video_up_loss_rate.h"
#include "video/uplink/send/video_uplink_resend_limit.h"

namespace VXMediaTrans {

class VideoPublisher;

/// A frame that a flow queue has dropped.
struct DroppedFrame {
    u32 m_frameId = 0;
    u32 m_frameType = 0;
    u32 m_firstSeq = 0;
    u32 m_lastSeq = 0;
    u32 m_maxIFrameId = 0;
    bool m_waitsForIFrame = false;  ///< No frame is of use until the next key frame.
};

/// Sends the packets of one published stream and keeps them until the proxy has acknowledged them.
///
///     send policy -> flow controller -> links
///          ^                              |
///          +------- resend limit <--------+
///
/// The publisher's lock guards the sender and everything in this directory.
class VideoSender {
public:
    explicit VideoSender(VideoPublisher& publisher);

    // From the publisher
    /// The packets of one frame; not none.
    void addUploadPackets(std::vector<PoolPtr<PStreamData3>> packets, u32 now);
    void onSendCycle(u32 now);
    void onStreamDataAck(const PStreamDataAck3& ack, u32 now);
    void onUplinkRtt(u32 sendTime, u32 rttMs, u32 linkId);
    void onTimer(u32 tick, u32 now);
    /// The link to the proxy was lost and is back: gives up what waits to be resent from before
    /// the newest key frame, which would reach the viewers seconds late. The pictures from that
    /// key frame on still go, so that viewers play on from it.
    void dropResendsBeforeLatestKeyFrame(u32 now);
    void reset();
    void updateSendNum() { m_policy->getSmoother().updateSendNum(); }
    void resetSmoother(bool keepsLead);
    /// Moves all that waits into a new policy of the configured type.
    void changeSendPolicy();

    /// How long resends may hold a packet up: with loss both ways, and with that of the uplink.
    u32 calcUplinkTransportJitter() const;
    u32 calcUplinkResendJitter() const;

    // From its parts
    void sendStreamData(PoolPtr<PStreamData3> packet, u32 now, u32 linkId);
    void resendStreamData(PStreamData3& packet, u32 now, u32 linkId);
    /// The packet must be in the send map.
    void queueResend(u32 seq, u32 resendCount, bool isTimerStopped, u32 now);
    void onDeleFrameByFlowCtrl(const DroppedFrame& frame, u32 now);

    bool isInSendMap(u32 seq) const { return m_videoResendMap.contains(seq); }
    bool hasUnacked(u32 firstSeq, u32 lastSeq) const;
    bool isAllAcked() const { return m_videoResendMap.empty(); }
    u32 getLastSentSeq() const { return m_lastSentSeq; }
    /// The packets a second that the stream needs.
    u32 getBaseSendNum() const { return m_policy->getSmoother().getBaseSendNum(); }
    u32 getResendTimesLimit() const;

    VideoPublisher& getPublisher() const { return m_publisher; }
    VideoUplinkResendLimit& getResendLimit() { return m_resendLimit; }
    VideoRSFECSender& getFecSender() { return m_fecSender; }
    VideoUpLossRate& getUpLossRate() { return m_lossRate; }
    const VideoUpLossRate& getUpLossRate() const { return m_lossRate; }
    VideoFlowController& getFlowController() { return m_flowController; }
    const VideoFlowController& getFlowController() const { return m_flowController; }

private:
    using SentPackets = std::pmr::map<u32, PoolPtr<PStreamData3>>;

    void sendPacket(PStreamData3& packet, u32 now, u32 linkId);
    void addPacketToResendMap(PoolPtr<PStreamData3> packet, u32 now, u32 linkId);
    /// The only way out of the map but reset(): no queue may go on borrowing the packet.
    SentPackets::iterator release(SentPackets::iterator sent);
    void onPacketAcked(u32 seq, u32 now);
    u32 lastUselessSeq(const DroppedFrame& frame) const;
    void reportSentBytes(u32 bytes, u32 linkId) const;
    void updateActiveResendInfo();
    void printTraceLog(u32 now);

    VideoPublisher& m_publisher;
    /// Recycles the map's nodes, one a packet sent.
    std::pmr::unsynchronized_pool_resource m_sentNodes;
    SentPackets m_videoResendMap{&m_sentNodes};
    VideoUplinkResendLimit m_resendLimit{*this};
    DistributionLogger m_distribution{1000, 6};
    StringBuilder m_traceText;
    VideoRSFECSender m_fecSender{*this};
    std::unique_ptr<VideoSendPolicy> m_policy;
    VideoFrameStampMap m_frameStamps;
    VideoUpLossRate m_lossRate;
    VideoFlowController m_flowController{*this};
    u32 m_delReQueCnt = 0;
    u32 m_lastSentSeq = 0;
};

}  // namespace VXMediaTrans
