/*
 * Takes the encoded frames of one stream, has them cut into packets and hands these to the sender,
 * and steers the bitrate by what comes back from the network. startPublish() opens the way and
 * frames flow from the first key frame on; pushVideoData() feeds m_preparer and m_sender, and
 * onMediaTaskCycle() makes the sender send. Acknowledgements and round-trip times go to the sender
 * and to m_flowCtrl, and onTimer() does the periodic work of notices, statistics, loss protection
 * and bitrate. m_lock guards the sender, the preparer and the upload statistics. setBitrate()
 * takes that lock itself, so paths that lead to it must not hold it already.
 */
#include "video/uplink/video_publisher.h"

#include <vxmediatrans/events/bitrate.h>
#include <vxmediatrans/events/publish.h>
#include <vxmediatrans/events/video_link.h>

#include "core/requests/request_records.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "stats/video/video_statics.h"
#include "video/uplink/uplink_context.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kNoticeTicks = 5;
constexpr u32 kMaxAckRttMs = 60000;
constexpr u32 kBitrateEventPeriodMs = 2000;
constexpr u32 kEncodeTypeH265 = 2;
constexpr u32 kMaxSpreadMs = 100;
constexpr u32 kProtectionLossPackets = 200;

// Gives 0 when the stamps are out of order, where a plain difference would wrap: from 500 to 480
// would be 4294967276 ms.
u32 elapsed(u32 from, u32 to) {
    return seqNewer(to, from) ? to - from : 0;
}

}  // namespace

VideoPublisher::VideoPublisher(VideoAppManager& app, u64 streamId,
                               const StreamGroupId& streamGroupId)
    : m_app(app), m_streamId(streamId), m_streamGroupId(streamGroupId) {
    m_flowCtrl.initCapAtMax();
    // Hands out a reference to this object, which the destructor has to take back through
    // removePublisher().
    m_app.getVideoStatics().addPublisher(m_streamId, *this);
    logMessage(kLogInfo, "%u streamId %llu end of VideoPublisher construction %p", getAppId(),
               m_streamId, static_cast<void*>(this));
}

VideoPublisher::~VideoPublisher() {
    // Publishing stops while the statistics still know this publisher, because stopPublish() sends
    // the last quality figures through them.
    stopPublish();
    m_app.getVideoStatics().removePublisher(m_streamId);
    logMessage(kLogInfo, "%u end of VideoPublisher destruction %p", getAppId(),
               static_cast<void*>(this));
}

AppIdInfo& VideoPublisher::getAppIdInfo() const {
    return m_app.getAppIdInfo();
}

u32 VideoPublisher::getAppId() const {
    return getAppIdInfo().getAppId();
}

const VideoProxyConfig& VideoPublisher::getProxyConfig() const {
    return m_app.getVideoConfig().getProxyConfig();
}

VideoRecvStatics& VideoPublisher::getRecvStatics() const {
    return m_app.getVideoStatics().getVideoRecvStatics();
}

VideoLinkWindowStatics& VideoPublisher::getLinkWindowStatics() const {
    return m_app.getVideoStatics().getLinkWindowStatics();
}

// Does nothing while already publishing, so new parameters in a second request are not taken over.
void VideoPublisher::startPublish(const StartPublishVideoRequest& request) {
    if (m_isPublishing) {
        return;
    }
    m_bitrate = request.m_bitRate;
    m_startValue = request.m_startValue;
    m_frameRate = request.m_frameRate;
    m_width = request.m_width;
    m_height = request.m_height;
    m_encodeType = request.m_encodeType;
    m_auth = kNoAuth;
    m_protection.setCodecSize(m_width, m_height);
    for (const DimensionKey key :
         {DimensionKey::kVideoMinCodeRateBps, DimensionKey::kVideoMaxCodeRateBps,
          DimensionKey::kVideoInitCodeRateBps, DimensionKey::kCodeRateBps}) {
        uplink::reports().addReportDimension(m_streamId, key, request.m_bitRate);
    }
    logMessage(kLogInfo,
               "%s debug-info %u start publish video %llu timeStamp %u reslution(%u %u) bitRate %u "
               "encodeType %u streamId %llu bNewBroadcastGroup %d",
               LogTag::kVideoUpload, getAppId(), VXUserInfo::instance()->getUid(),
               host::tickCount(), m_width, m_height, request.m_bitRate, request.m_encodeType,
               m_streamId, 0);
    {
        // Held across the whole block, so that no frame or send cycle can meet a half-reset sender
        // or see m_isPublishing before all is ready.
        const std::lock_guard lock(m_lock);
        m_sender.resetSmoother(/*keepsLead=*/false);
        m_sender.reset();
        m_preparer.restart();
        m_uploadStatics.onPublishStart();
        m_distribution.reset();
        // Frames are held back until a key frame comes, since a decoder cannot start on any other.
        m_isWaitingForFirstIFrame = true;
        m_flowCtrl.getPathSendLimit().reset();
        m_isPublishing = true;
    }
    // Needs m_isPublishing to be set, as it returns at once otherwise, and needs m_lock to be free
    // for setBitrate().
    updateCodeRateControl();
    announceStreams(uplink::links().getBestLinkId());
    m_flowCtrl.onPublishStatusChange();
}

// May be called at any time; without a running publish it does nothing, which the destructor
// relies on.
void VideoPublisher::stopPublish() {
    if (!m_isPublishing) {
        return;
    }
    logMessage(kLogInfo, "%s %u stop publish video", LogTag::kVideoUpload, getAppId());
    // Goes out before resetPublishState() clears the upload statistics, the bitrate and the
    // picture size.
    m_app.getVideoStatics().getVideoQualityStatistics().sendSpeakerMcsStatics(host::tickCount());
    resetPublishState();
    // Only now, so that no packet follows it.
    sendStopStream();
}

// Puts the publisher back to where startPublish() can begin anew. Clearing m_isPublishing under
// the lock also waits for a send cycle in progress and keeps the next one from sending, so the
// stop notice in stopPublish() comes after the last packet.
void VideoPublisher::resetPublishState() {
    {
        const std::lock_guard lock(m_lock);
        m_isPublishing = false;
        m_bitrate = m_frameRate = m_encodeType = 0;
        m_expectErrorCount = m_prepareFailures = m_codeRateChanges = 0;
        // Otherwise a wait left over from this publish would carry on into the next.
        m_bWaitIFrameForFlowCtrl = false;
        m_sender.reset();
        m_preparer.restart();
        m_uploadStatics.reset();
    }
    m_width = m_height = m_startValue = 0;
    m_auth = kNoAuth;
    m_isFirstAckPending = true;
    m_isAckedSinceLinkLost = false;
    m_isLinkLostSinceAck = false;
    m_flowCtrl.onPublishStatusChange();
    m_rttSpikes.clear();
}

void VideoPublisher::onProxyLinkLost() {
    // A loss counts only if an acknowledgement came since the loss counted before. Losses in a row
    // without one, or before the first, leave the flag as it was.
    m_isLinkLostSinceAck = m_isLinkLostSinceAck || std::exchange(m_isAckedSinceLinkLost, false);
}

// With a new list of proxies, the first acknowledgement and the first frame are reported once
// more. m_isFirstFrameSeen needs the lock because reportFrame() changes it while a frame is
// pushed.
void VideoPublisher::onNewProxyList() {
    m_isFirstAckPending = true;
    m_isFirstNoticeSent = false;
    const std::lock_guard lock(m_lock);
    m_isFirstFrameSeen = false;
}

// The bitrate is just logged here; m_bitrate is left to setBitrate(), which also tells the host
// and the smoother.
void VideoPublisher::onUpdateEncoderInfo(const UpdateEncoderInfoRequest& request) {
    logMessage(kLogInfo, "%s onUpdateEncoderInfo bitRate %u frameRate %u width %u height %u",
               LogTag::kVideoUpload, request.m_bitRate, request.m_frameRate, request.m_width,
               request.m_height);
    m_frameRate = request.m_frameRate;
    m_width = request.m_width;
    m_height = request.m_height;
}

void VideoPublisher::onCaptureInfo(u8 cameraId) {
    const std::lock_guard lock(m_lock);
    m_uploadStatics.onCaptureInfo(cameraId);
}

// Each frame enters the statistics and reports, even if it is not sent. To be sent it needs a
// running publish and a key frame at or before it; frames that fail either test are counted in
// m_expectErrorCount.
void VideoPublisher::pushVideoData(VideoFrameRequest& frame) {
    const std::lock_guard lock(m_lock);
    const u32 now = host::tickCount();
    const u32 frameIndex = m_preparer.getNextFrameId();
    m_traceText.clear();
    if (m_distribution.logIn(m_traceText, frameIndex, now)) {
        printTraceLog(now);
    }
    reportFrame(frame, now);

    if (!m_isPublishing) {
        ++m_expectErrorCount;
        logMessage(kLogInfo,
                   "%s debug-info sendPacketInfo %u %u, bPublishing:%d, isReadyPublishVideo:%d",
                   LogTag::kVideoUpload, frameIndex, now, 0, 1);
        return;
    }
    if (uplink::isKeyFrameType(frame.m_frameType)) {
        logMessage(kLogInfo, "%s debug-info push I frame frameIndex %u", LogTag::kVideoUpload,
                   frameIndex);
        // The exchange lets onFirstFrame() run once per publish, on the key frame that ends the
        // wait. That frame itself is then sent below.
        if (std::exchange(m_isWaitingForFirstIFrame, false)) {
            m_flowCtrl.onFirstFrame(now);
        }
    }
    if (m_isWaitingForFirstIFrame) {
        ++m_expectErrorCount;
    } else {
        sendFrame(frame, now);
    }
}

void VideoPublisher::reportFrame(const VideoFrameRequest& frame, u32 now) {
    const auto report = [this](ReportKey key, u64 value) {
        uplink::reports().addReportData(m_streamId, key, value);
    };
    const VideoStageStamps& stages = frame.m_stages;
    // The first frame's stages are reported as points in time, worked back from now. At tick
    // 10000, a frame handed over 30 ms ago was submitted at 9970; if encoding started 50 ms before
    // the output, the capture stamp is 9920. The encoder's stamps are compared just with one
    // another, so they need not run on the host's tick clock.
    if (!std::exchange(m_isFirstFrameSeen, true)) {
        const u64 time = host::tickCount64();
        const u32 submitted = static_cast<u32>(time) - elapsed(stages.m_handedOver, now);
        report(ReportKey::kVideoSendIFrameStamp, time);
        report(ReportKey::kFirstFrameSubmittedStamp, submitted);
        report(ReportKey::kFirstFrameCapturedStamp,
               submitted - elapsed(stages.m_encodeStarted, stages.m_output));
        report(ReportKey::kFirstFrameEncodeStamp,
               submitted - elapsed(stages.m_encodeEnded, stages.m_output));
    }
    m_uploadStatics.onFrameUploaded(frame.m_data.size(), frame.m_dts, now);
    report(ReportKey::kVideoPts, frame.m_pts);
    report(ReportKey::kVideoDts, frame.m_dts);
    report(ReportKey::kEncodeVideoDelay, elapsed(stages.m_encodeStarted, stages.m_encodeEnded));
    report(ReportKey::kVideoPushEncodeDelay, elapsed(stages.m_captured, stages.m_encodeStarted));
    report(ReportKey::kVideoPushSdkDelay, elapsed(stages.m_encodeEnded, stages.m_output));
}

// Expects m_lock to be held and the first key frame to have come.
void VideoPublisher::sendFrame(VideoFrameRequest& frame, u32 now) {
    const bool isKeyFrame = uplink::isKeyFrameType(frame.m_frameType);
    // Runs before the drop test, so the FEC sender also hears of frames that are then dropped.
    m_sender.getFecSender().onFrame(isKeyFrame, frame.m_data.size(), now);
    if (dropFrameWhileWaitingIFrame(frame, now)) {
        return;
    }
    const VideoProxyConfig& config = getProxyConfig();
    const VXUserInfo& user = *VXUserInfo::instance();
    const auto codec =
        m_encodeType == kEncodeTypeH265 ? SeiCodec::Codec::kH265 : SeiCodec::Codec::kH264;
    const u32 frameRate = m_frameRate;
    // The packets of a frame are spread over at most one frame interval: 40 ms at 25 frames per
    // second. At 5 it would be 200 ms and is cut to 100, and an unknown rate of 0 takes 100 too,
    // which avoids a division by zero.
    const u32 frameIntervalMs =
        frameRate == 0 ? kMaxSpreadMs : std::min(1000 / frameRate, kMaxSpreadMs);
    // addSeiNal() works on the frame's data and needs the id that the frame is about to get. It
    // therefore has to run before prepare() makes packets of that data.
    const VideoUploadPreparer::Settings settings{
        .m_streamGroupId =
            getAppIdInfo().getStreamGroupIdBooks().getStreamGroupId(m_streamId, /*video=*/true),
        .m_uid = user.getUid(),
        .m_payloadSize = config.videoPacketPayloadSize(),
        .m_spreadMs = user.getUploadFlag() ? frameIntervalMs : config.framePacingSpreadMs(),
        .m_hasRecoverMarker = m_networkRecover.addSeiNal(frame.m_data, isKeyFrame, codec,
                                                         m_preparer.getNextFrameId()),
        .m_leavesFrameIdOpen = config.bRenumberFrames(),
    };
    auto packets = m_preparer.prepare(frame, settings, now);
    frame.m_data.reset();
    if (packets.empty()) {
        ++m_prepareFailures;
    } else {
        m_sender.addUploadPackets(std::move(packets), now);
    }
}

// Returns true if the frame is dropped. After flow control has dropped a frame that others build
// on, all frames up to the next key frame are useless to a decoder, so they go before any packet
// is made. The key frame ends the wait and is sent.
bool VideoPublisher::dropFrameWhileWaitingIFrame(const VideoFrameRequest& frame, u32 now) {
    if (!m_bWaitIFrameForFlowCtrl) {
        return false;
    }
    const u32 frameIndex = m_preparer.getNextFrameId();
    if (uplink::isKeyFrameType(frame.m_frameType)) {
        logMessage(kLogInfo,
                   "%s %u VideoPublisher got I frame %u, m_bWaitIFrameForFlowCtrl set to false",
                   LogTag::kUpFlowCtrl, getAppId(), frameIndex);
        m_bWaitIFrameForFlowCtrl = false;
        return false;
    }
    // The dropped frame still uses up its sequence numbers. The loss rate is told that they were
    // deleted, so that the gap does not count as packets lost on the way.
    const auto [firstSeq, lastSeq] =
        m_preparer.reserveSequenceRange(frame, getProxyConfig().videoPacketPayloadSize());
    m_sender.getUpLossRate().onDeleted(firstSeq, lastSeq, now);
    logMessage(
        kLogInfo,
        "%s %u VideoPublisher delete Frame %u frameType %u packetSeqRange[%u %u] before send",
        LogTag::kUpFlowCtrl, getAppId(), frameIndex, frame.m_frameType, firstSeq, lastSeq);
    // Key frames have returned above, so a frame dropped here is not one.
    getRecvStatics().addFlowCtrlDrop(/*isIFrame=*/false);
    return true;
}

void VideoPublisher::onDeleFrameByFlowCtrl(const DroppedFrame& frame) {
    if (!frame.m_waitsForIFrame) {
        return;
    }
    // The flag is set in either case; the branches differ just in what they log.
    if (std::exchange(m_bWaitIFrameForFlowCtrl, true)) {
        logMessage(kLogInfo,
                   "%s %u VideoPublisher m_bWaitIFrameForFlowCtrl current is true, do nothing",
                   LogTag::kUpFlowCtrl, getAppId());
    } else {
        logMessage(kLogInfo,
                   "%s %u VideoPublisher onDeleFrameByFlowCtrl %u type %u m_bWaitIFrameForFlowCtrl "
                   "set to true",
                   LogTag::kUpFlowCtrl, getAppId(), frame.m_frameId, frame.m_frameType);
    }
}

// Tests m_isPublishing under the lock, in step with resetPublishState(): once that has run,
// nothing more is sent from here.
void VideoPublisher::onMediaTaskCycle(u32 now) {
    const std::lock_guard lock(m_lock);
    if (m_isPublishing) {
        m_sender.onSendCycle(now);
        m_uploadStatics.checkNewUnack(now);
    }
}

// Each acknowledgement reaches the sender, but only one with a believable round trip goes on to
// the estimates. Acknowledgements that come after the publish has stopped are ignored.
void VideoPublisher::onStreamDataAck(const PStreamDataAck3& ack, u32 now, u32 linkId,
                                     bool isOverTcp) {
    if (!m_isPublishing) {
        return;
    }
    // True once per publish and once after each new proxy list, when the host is told that the
    // stream has arrived.
    if (std::exchange(m_isFirstAckPending, false)) {
        uplink::reports().addReportData(m_streamId, ReportKey::kVideoPublishAcked,
                                        kVideoPublishAckedMask);
        UplinkStateEvent event;
        event.m_streamId = m_streamId;
        event.m_extParam = getAppIdInfo().getStreamGroupIdBooks().getSgidTextBySgid(
            ack.m_streamGroupId, StreamRole::kPresenter);
        host::deliver(event);
        uplink::reports().addReportData(m_streamId, ReportKey::kVideoFirstAckStamp,
                                        host::tickCount64());
    }
    getRecvStatics().incAckCount();
    m_isAckedSinceLinkLost = true;
    {
        // Ends before onUplinkRtt(), which takes the lock itself.
        const std::lock_guard lock(m_lock);
        m_sender.onStreamDataAck(ack, now);
    }
    // Unsigned, so a stamp later than now gives a huge value: 1000 - 1005 is 4294967291. The bound
    // of 60000 below thus rejects stamps from the future as well as very old ones.
    const u32 rttMs = now - ack.m_stampc;
    if (rttMs <= kMaxAckRttMs) {
        // Over TCP the round trip includes TCP's own retransmissions and says little about the
        // path, so the path limit learns from other channels alone.
        if (!isOverTcp) {
            m_flowCtrl.getPathSendLimit().onAck(rttMs, uplink::flowMonitor().getMaxAudioFlow(),
                                                now);
        }
        getRecvStatics().addAckRtt(rttMs);
        onUplinkRtt(rttMs, now, linkId);
        m_flowCtrl.onStreamDataAckBw(ack.m_serverBandwidthKbps, ack.m_serverLossRate, rttMs, now,
                                     linkId);
    }
}

// Keeps a lone outlier from stretching the timers. A value that counts as a spike against the
// recent maximum is set aside first; once m_rttSpikes has gathered enough of them, the delay has
// really grown and all are accepted together.
void VideoPublisher::onUplinkRtt(u32 rttMs, u32 now, u32 linkId) {
    if (!m_isPublishing) {
        return;
    }
    const std::lock_guard lock(m_lock);
    const u32 maxRtt = m_rtts.getMax();
    if (!isRttSpike(maxRtt, rttMs)) {
        acceptRtt(rttMs, now, linkId);
        return;
    }
    m_rttSpikes.addSample(rttMs, now);
    if (!m_rttSpikes.isReady()) {
        logMessage(kLogInfo, "%u recv invalid up link rtt, max %u, rtt %u, consistantNum %u",
                   getAppId(), maxRtt, rttMs, m_rttSpikes.size());
        return;
    }
    for (const RttSampleWindow::Sample& spike : m_rttSpikes.getSamples()) {
        acceptRtt(spike.m_rtt, now, linkId);
    }
    // The accepted spikes are in m_rtts now, so new ones are judged and gathered from the start.
    m_rttSpikes.clear();
}

// Expects m_lock to be held. The sender gets the send time worked back from the round trip: at
// 5000 with 80 ms it is 4920.
void VideoPublisher::acceptRtt(u32 rttMs, u32 now, u32 linkId) {
    m_rtts.add(rttMs);
    m_sender.onUplinkRtt(now - rttMs, rttMs, linkId);
}

LinkStaticsRecord VideoPublisher::onUplinkCounts(u32 sent, u32 received) {
    const std::lock_guard lock(m_lock);
    // Comes first, so that the record below carries the loss rate of these counts.
    m_uploadStatics.setLossRate(sent, received);
    LinkStaticsRecord record;
    record.m_isUplink = 1;
    record.m_lossRate = m_uploadStatics.getLossRate();
    record.m_rttMs = m_uploadStatics.getRtt();
    record.m_streamId = m_streamId;
    return record;
}

void VideoPublisher::setPingRtt(u32 rttMs) {
    const std::lock_guard lock(m_lock);
    m_uploadStatics.setRtt(rttMs);
}

bool VideoPublisher::hasRecentAck(u32 withinMs) const {
    const std::lock_guard lock(m_lock);
    return m_uploadStatics.hasRecentAck(withinMs, host::tickCount());
}

u32 VideoPublisher::getLastSentSeq() const {
    const std::lock_guard lock(m_lock);
    return m_sender.getLastSentSeq();
}

bool VideoPublisher::isAllAcked() const {
    const std::lock_guard lock(m_lock);
    return m_sender.isAllAcked();
}

u32 VideoPublisher::calcUplinkTransportJitter() const {
    const std::lock_guard lock(m_lock);
    return m_sender.calcUplinkTransportJitter();
}

// The notices go out before the lock is taken; reports and flow control run after it is released,
// as a change of bitrate needs it in setBitrate(). The order inside the lock matters little to
// callers, but updateProtection() and printTraceLog() depend on it being held.
void VideoPublisher::onTimer(u32 tick, u32 now) {
    if (!m_isPublishing) {
        return;
    }
    // True on every fifth tick, tick 0 included.
    if (tick % kNoticeTicks == 0) {
        sendNotifyCurrentStream(uplink::links().getBestLinkId());
        sendVideoBroadcast();
    }
    {
        const std::lock_guard lock(m_lock);
        m_sender.onTimer(tick, now);
        m_uploadStatics.onTimer(now);
        m_uploadStatics.addCodeRateSample(m_bitrate);
        updateProtection(now);
        m_flowInfo.tick();
        if (tick % kNoticeTicks == 0) {
            m_flowInfo.showInfo(m_flowCtrl.getBitrateAdjuster().getBandwidth(),
                                static_cast<u32>(getProxyConfig().bweMode()),
                                static_cast<u32>(getProxyConfig().fecMode()));
        }
        m_traceText.clear();
        if (m_distribution.logTime(m_traceText, now)) {
            printTraceLog(now);
        }
    }
    reportRates(now);
    m_flowCtrl.onPathSecond(now);
    m_flowCtrl.onBitrateCycle(now);
}

// Applies only in the FEC mode that goes by protection rate, and only while a UDP channel is
// ready. Expects m_lock to be held, because it changes the sender's FEC settings.
void VideoPublisher::updateProtection(u32 now) {
    if (getProxyConfig().fecMode() != VideoProxyConfig::FecMode::kByProtectionRate ||
        !uplink::isUdpReady()) {
        return;
    }
    const LossProtectionLogic::Network network{
        .m_bandwidth = m_flowCtrl.getBitrateAdjuster().getBandwidth(),
        .m_rttMs = uplink::links().getAverageSrtt(),
        .m_loss = getLinkWindowStatics().getLossRate(kProtectionLossPackets),
    };
    // An empty result means that the settings in use stay.
    if (const auto protection = m_protection.update(network, m_frameRate, now)) {
        m_sender.getFecSender().setFecConfigs(*protection);
    }
}

void VideoPublisher::reportRates(u32 now) {
    ReportCallbackManager& reports = uplink::reports();
    const LossBandWidthEstimator& estimator = m_flowCtrl.getLossBandWidthEstimator();
    // Covers all that the module sends upstream, audio and other streams included, and not this
    // stream alone. It is in bits per second, hence the division by 1000 below.
    const u32 sendRate =
        uplink::flowMonitor().getSendRate(now, getProxyConfig().realSendRatePeriod());
    reports.addReportData(m_streamId, ReportKey::kBandwidth, m_flowCtrl.getBandwidth());
    reports.addReportData(m_streamId, ReportKey::kRealSendRate, sendRate / 1000);
    reports.addReportData(m_streamId, ReportKey::kVideoCodeRate, estimator.getCoderate() / 1000);
    reports.addReportData(m_streamId, ReportKey::kLinkUpLossRate, estimator.getLossRate());
}

// Writes one line of JSON around m_traceText, which the caller must have filled just before. The
// three counters start again at 0, so each line tells what happened since the line before. Expects
// m_lock to be held.
void VideoPublisher::printTraceLog(u32 now) {
    logMessage(kLogInfo,
               R"({"VideoUploadTraceLog": {"Prefix": "%s", "AppID": %u, "Type": "VideoPublisher", )"
               R"("CodeRateChange": %u, "ExpectErrorCount": %u, "PreFailCnt": %u, "Value": %s, )"
               R"("Now": %u}})",
               LogTag::kVideoUpload, getAppId(), m_codeRateChanges, m_expectErrorCount,
               m_prepareFailures, m_traceText.c_str(), now);
    m_codeRateChanges = m_expectErrorCount = m_prepareFailures = 0;
}

// Carries a changed proxy configuration into all parts that keep a copy of it or derive something
// from it. The sender's share is done in one locked block, so that no packet is sent between the
// new policy and the new flow control switches.
void VideoPublisher::applyProxyConfig() {
    const VideoProxyConfig& config = getProxyConfig();
    updateCodeRateControl();
    m_flowCtrl.onFlowCtrlChange(config.bPublishSwitch94());
    {
        const std::lock_guard lock(m_lock);
        m_sender.getFecSender().applyFecConfig();
        m_sender.changeSendPolicy();
        m_sender.resetSmoother(/*keepsLead=*/false);
        m_flowCtrlMode = config.bFlowControlMode();
        m_publishSwitch94 = config.bPublishSwitch94();
        // The flow-queue policy sends past that queue, and would overtake what waits there.
        if (!m_flowCtrlMode || m_publishSwitch94) {
            m_sender.getFlowController().drain(host::tickCount());
        }
    }
    // Stands after the locked block, because it leads to setBitrate() while publishing.
    onCodeRateControlChange();
    m_flowCtrl.getLossBandWidthEstimator().reloadConfig();
    m_publisherSwitch11 = config.bPublishStartSwitch();
    m_bweMode = config.bweMode();
}

void VideoPublisher::onCodeRateControlChange() {
    if (m_isPublishing) {
        logMessage(kLogInfo, "%s onCodeRateControlChange", LogTag::kVideoBitRate);
        updateCodeRateControl();
        m_flowCtrl.onPublishStatusChange();
    }
}

// The lowest bitrate that the picture size can do with.
u32 VideoPublisher::getPublishBit() const {
    logMessage(kLogInfo, "%s getPublishBit app encodeWidth:%u encodeHeight:%u", LogTag::kUpFlowCtrl,
               m_width, m_height);
    // Widened to 64 bits first, since the product of two u32 could wrap. The area alone decides,
    // so portrait and landscape are equal: 960x540 has 518400 pixels, which is over 848x480 and
    // below 1280x720, and gets 199000. A size not yet known counts as 0 and gets 49000.
    const u64 area = u64{m_width} * m_height;
    if (area >= 1280 * 720) {
        return 299000;
    }
    if (area >= 848 * 480) {
        return 199000;
    }
    return area >= 640 * 360 ? 99000 : 49000;
}

// Call without m_lock. Sets the range in which flow control may move and then starts from its
// current value; the range comes first, so that the new bitrate is not measured against the old
// bounds.
void VideoPublisher::updateCodeRateControl() {
    if (!m_isPublishing) {
        logMessage(kLogInfo, "%s updateCodeRateControl current is not publisher",
                   LogTag::kVideoBitRate);
        return;
    }
    if (!host::settings().isBitrateControlEnabled()) {
        logMessage(kLogInfo, "%s updateCodeRateControl don't use BitRateEstimator control",
                   LogTag::kVideoBitRate);
        return;
    }
    const CodeRateRange range = m_app.getVideoConfig().getCodeControlVals(getPublishBit());
    logMessage(kLogInfo, "%s updateCodeRateControl max %u, min %u cur %u", LogTag::kVideoBitRate,
               range.m_max, range.m_min, range.m_current);
    m_flowCtrl.setBitrateRange(range.m_min, range.m_max, range.m_current);
    setBitrate(range.m_current);
}

// The quality event goes out on each call. The bitrate event goes out when the value changes, on
// the first call, or when the last event is more than 2000 ms old: the same value is silent after
// 1500 ms and repeated after 2001.
void VideoPublisher::setBitrate(u32 bitrate) {
    if (!host::settings().isBitrateControlEnabled()) {
        return;
    }
    AudioEncodeQualityEvent quality;
    quality.m_bitrateKbps = bitrate / 1000;
    quality.m_frameRate = m_frameRate;
    quality.m_streamId = m_streamId;
    host::deliver(quality);

    const u32 now = host::tickCount();
    // Kept, because the tests and the log below need the value from before the change.
    const u32 old = m_bitrate;
    if (bitrate != old || m_lastBitrateEventTime == 0 ||
        now - m_lastBitrateEventTime > kBitrateEventPeriodMs) {
        m_lastBitrateEventTime = now;
        DynamicBitrateEvent event;
        event.m_appId = getAppId();
        event.m_uid = VXUserInfo::instance()->getUid();
        event.m_bitrateKbps = bitrate / 1000;
        event.m_streamId = m_streamId;
        host::deliver(event);
        logMessage(kLogInfo,
                   "%s call back dynamic bitrate(appid:%u, streamId:%llu, uid:%llu, old_bitRate "
                   "%u, new_bitRate:%u %u)",
                   LogTag::kVideoUpload, getAppId(), m_streamId, VXUserInfo::instance()->getUid(),
                   old, bitrate, bitrate / 1000);
    }
    if (bitrate != old) {
        // Locked just around the change, so the events above are delivered without this method
        // holding m_lock. The smoother is reset only for a new value and keeps its lead, unlike at
        // the start of a publish.
        const std::lock_guard lock(m_lock);
        m_bitrate = bitrate;
        m_sender.resetSmoother(/*keepsLead=*/true);
        ++m_codeRateChanges;
        m_uploadStatics.onCodeRateChanged();
    }
    // The log and the loss estimator get the value even if it has not changed.
    uplink::flowMonitor().setBitRate(bitrate);
    m_flowCtrl.getLossBandWidthEstimator().setCoderate(bitrate);
}

u32 VideoPublisher::getTotalFlow(u32 seconds) const {
    const std::lock_guard lock(m_lock);
    // The current bitrate is the floor, so a stream that has sent little so far is not taken for
    // one that needs no bandwidth.
    return std::max(m_flowInfo.getTotalFlow(seconds), getBitrate());
}

double VideoPublisher::getResendAndFecRatio(u32 seconds) const {
    const std::lock_guard lock(m_lock);
    return m_flowInfo.getResendAndFecRatio(seconds);
}

u32 VideoPublisher::getUplinkLossRate() const {
    const std::lock_guard lock(m_lock);
    // Taken from the sender's own account of packets, while getReportState() gives the rate that
    // onUplinkCounts() feeds.
    return m_sender.getUpLossRate().getLossRate();
}

bool VideoPublisher::isQueueShort() const {
    const std::lock_guard lock(m_lock);
    return m_sender.getFlowController().isQueueShort();
}

// Empties the flow queue, whose frames date from before the break. m_networkRecover is told as
// well, and sendFrame() consults it through addSeiNal() for the frames that follow.
void VideoPublisher::onNetworkRecovered() {
    const std::lock_guard lock(m_lock);
    m_sender.getFlowController().resetQueue();
    m_networkRecover.informNetworkRecover(getProxyConfig().bNetworkRecoverDetect());
}

// Filled under one lock, so the fields that change under m_lock fit together. bitRate is the
// target set for the encoder, currentBitRate the average really sent.
IReportedPublisher::State VideoPublisher::getReportState() const {
    const std::lock_guard lock(m_lock);
    return {
        .publishing = m_isPublishing,
        .bitRate = m_bitrate,
        .currentBitRate = m_uploadStatics.getSentBitRateAverage(),
        .publishAuth = m_auth,
        .width = m_width,
        .height = m_height,
        .lossPercent = m_uploadStatics.getLossRate(),
    };
}

IReportedPublisher::UploadPeriod VideoPublisher::takeUploadPeriod() {
    const std::lock_guard lock(m_lock);
    return m_uploadStatics.takeUploadPeriod();
}

IReportedPublisher::RateWindow VideoPublisher::takeRateWindow(u32 minBitRate) {
    const std::lock_guard lock(m_lock);
    return m_uploadStatics.takeRateWindow(minBitRate);
}

void VideoPublisher::fillMcsStatics(Metrics& item) {
    const std::lock_guard lock(m_lock);
    m_uploadStatics.assembleSpeakerMcsStatics(item);
}

}  // namespace VXMediaTrans
