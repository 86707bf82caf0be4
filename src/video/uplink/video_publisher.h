#pragma once

#include <atomic>
#include <mutex>

#include "core/state/meta_data.h"
#include "foundation/stats/rtt_sample_window.h"
#include "stats/video/reported_publisher.h"
#include "video/uplink/publish_flow_info.h"
#include "video/uplink/rate/loss_protection_logic.h"
#include "video/uplink/rate/rate_control_target.h"
#include "video/uplink/rate/up_flow_ctrl_manager.h"
#include "video/uplink/sei/video_network_recover.h"
#include "video/uplink/send/video_sender.h"
#include "video/uplink/video_upload_preparer.h"
#include "video/uplink/video_upload_statics.h"

namespace VXMediaTrans {

class AppIdInfo;
class VideoAppManager;
class VideoLinkWindowStatics;
class VideoRecvStatics;
struct LinkStaticsRecord;
struct PSpeakerStreamConfigRes;
struct StartPublishVideoRequest;
struct UpdateEncoderInfoRequest;

/// One video stream that the user publishes: it cuts the host's frames into packets, sends them,
/// announces the stream to the proxy, and tells the host which bitrate the network allows.
///
/// Frames and send cycles come on the media-task thread, all else on the transport thread. One lock
/// guards the parts that both use. The encoder's figures and the switches change only on the
/// transport thread and may be read without it. No event is delivered under the lock.
class VideoPublisher final : public IRateControlTarget, public IReportedPublisher {
public:
    VideoPublisher(VideoAppManager& app, u64 streamId, const StreamGroupId& streamGroupId);
    ~VideoPublisher() override;

    // Media-task thread
    void pushVideoData(VideoFrameRequest& frame);
    void onMediaTaskCycle(u32 now);

    // The host's requests
    void startPublish(const StartPublishVideoRequest& request);
    void stopPublish();
    void onUpdateEncoderInfo(const UpdateEncoderInfoRequest& request);
    void onCaptureInfo(u8 cameraId);
    void onCodeRateControlChange();
    void resendNotifyCurrentStream();

    // The proxy and the links
    /// The first notice, frame and acknowledgement are reported anew.
    void onNewProxyList();
    void onLoginProxySuccess(u32 linkId);
    /// A proxy link that had logged in was lost.
    void onProxyLinkLost();
    /// `isOverTcp`: the acknowledgement came over TCP, whose round trip says nothing of the UDP
    /// path's queue.
    void onStreamDataAck(const PStreamDataAck3& ack, u32 now, u32 linkId, bool isOverTcp);
    void onSpeakerStreamConfigRes(const PSpeakerStreamConfigRes& answer);
    void onUplinkRtt(u32 rttMs, u32 now, u32 linkId);
    void onLinkRtt(u32 rttMs) { m_flowCtrl.setLinkRtt(rttMs); }
    /// Returns what the host is to be told.
    LinkStaticsRecord onUplinkCounts(u32 sent, u32 received);
    void setPingRtt(u32 rttMs);
    u32 calcUplinkTransportJitter() const;
    bool hasRecentAck(u32 withinMs) const;
    /// The newest sequence number sent, 0 before the first. Any thread.
    u32 getLastSentSeq() const;
    /// Whether the proxy has acknowledged every packet sent. Any thread.
    bool isAllAcked() const;
    /// Takes over what the proxy has configured.
    void applyProxyConfig();
    void onTimer(u32 tick, u32 now);

    /// Tells the proxy whether to pass the stream on over RTMP, if the host has said so.
    void sendNotifyRtmpStream(const char* sender) const;

    u64 getStreamId() const { return m_streamId; }
    u32 getFrameRate() const { return m_frameRate; }
    UpFlowCtrlManager& getUpFlowCtrlManager() { return m_flowCtrl; }
    const UpFlowCtrlManager& getUpFlowCtrlManager() const { return m_flowCtrl; }

    // IRateControlTarget
    u32 getAppId() const override;
    const VideoProxyConfig& getProxyConfig() const override;
    bool isPublishing() const override { return m_isPublishing; }
    u32 getBitrate() const override { return m_bitrate; }
    void setBitrate(u32 bitrate) override;
    /// Also on while a narrow path limits what is sent, so that the flow queue drops whole frames.
    bool getFlowCtrlMode() const override {
        return m_flowCtrlMode || m_flowCtrl.getPathSendLimit().isEngaged();
    }
    bool getPublishSwitch94() const override { return m_publishSwitch94; }
    bool getPublisherSwitch11() const override { return m_publisherSwitch11; }
    VideoProxyConfig::BweMode getBweMode() const override { return m_bweMode; }
    u32 getTotalFlow(u32 seconds) const override;
    double getResendAndFecRatio(u32 seconds) const override;
    u32 getUplinkLossRate() const override;
    bool isQueueShort() const override;
    void onNetworkRecovered() override;

    // IReportedPublisher
    State getReportState() const override;
    UploadPeriod takeUploadPeriod() override;
    RateWindow takeRateWindow(u32 minBitRate) override;
    void fillMcsStatics(Metrics& item) override;

    // For its parts, which run under the lock
    void onDeleFrameByFlowCtrl(const DroppedFrame& frame);
    VideoUploadStatics& getUploadStatics() { return m_uploadStatics; }
    PublishFlowInfo& getPublishFlowInfo() { return m_flowInfo; }
    LossProtectionLogic& getLossProtectionLogic() { return m_protection; }
    AppIdInfo& getAppIdInfo() const;
    VideoRecvStatics& getRecvStatics() const;
    VideoLinkWindowStatics& getLinkWindowStatics() const;

private:
    static constexpr u8 kNoAuth = 255;
    static constexpr u32 kRttSamples = 60;

    // The caller holds the lock.
    void reportFrame(const VideoFrameRequest& frame, u32 now);
    void sendFrame(VideoFrameRequest& frame, u32 now);
    bool dropFrameWhileWaitingIFrame(const VideoFrameRequest& frame, u32 now);
    void acceptRtt(u32 rttMs, u32 now, u32 linkId);
    void updateProtection(u32 now);
    void printTraceLog(u32 now);

    void resetPublishState();
    void updateCodeRateControl();
    u32 getPublishBit() const;
    void reportRates(u32 now);

    // video_publisher_notices.cpp
    MetaData getMetaData() const;
    void announceStreams(u32 linkId);
    void sendNotifyCurrentStream(u32 linkId);
    void sendVideoBroadcast() const;
    void sendStopStream() const;
    void sendStreamConfig() const;
    u32 resolution() const { return m_width << 16 | m_height; }

    VideoAppManager& m_app;
    const u64 m_streamId;
    const StreamGroupId m_streamGroupId;

    std::atomic<bool> m_isPublishing = false;
    std::atomic<u32> m_bitrate = 0;
    std::atomic<u32> m_frameRate = 0;
    std::atomic<u32> m_encodeType = 0;
    std::atomic<bool> m_flowCtrlMode = true;
    std::atomic<bool> m_publishSwitch94 = true;

    // Transport thread only
    bool m_publisherSwitch11 = false;
    VideoProxyConfig::BweMode m_bweMode = VideoProxyConfig::BweMode::kServer;
    u32 m_width = 0;
    u32 m_height = 0;
    u32 m_startValue = 0;
    u8 m_auth = kNoAuth;
    u32 m_lastBitrateEventTime = 0;
    bool m_isFirstAckPending = true;
    /// An acknowledgement came since the link was last lost.
    bool m_isAckedSinceLinkLost = false;
    /// The link to the proxy was lost after an acknowledgement: the next login gives up the
    /// older resends.
    bool m_isLinkLostSinceAck = false;
    bool m_isFirstNoticeSent = false;
    SampleWindowStat m_rtts{kRttSamples};
    RttSampleWindow m_rttSpikes;

    UpFlowCtrlManager m_flowCtrl{*this};
    LossProtectionLogic m_protection;
    VideoNetworkRecover m_networkRecover;

    mutable std::mutex m_lock;  ///< Guards all below.
    bool m_isWaitingForFirstIFrame = true;
    bool m_bWaitIFrameForFlowCtrl = false;
    bool m_isFirstFrameSeen = false;
    u32 m_expectErrorCount = 0;  ///< These three count from the last trace line.
    u32 m_prepareFailures = 0;
    u32 m_codeRateChanges = 0;
    DistributionLogger m_distribution{1000, 6};
    StringBuilder m_traceText;
    VideoUploadStatics m_uploadStatics{*this};
    PublishFlowInfo m_flowInfo;
    VideoUploadPreparer m_preparer;
    VideoSender m_sender{*this};
};

}  // namespace VXMediaTrans
