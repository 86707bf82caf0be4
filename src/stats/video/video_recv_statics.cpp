/*
 * Keeps the app's video counters for sending, viewing and a five-minute span, and copies them into
 * metric tables when a report is due. Events from many threads add to the three period structs
 * under one lock; the fill functions read them under that lock. Filling does not end a speaker or
 * viewer period, so a caller fills first and then calls the matching reset. The five-minute span
 * differs: filling a viewer report that includes it also restarts it. A timer tick closes the
 * short windows in which bad frames are counted.
 */
#include "stats/video/video_recv_statics.h"

#include <algorithm>

#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/numeric.h"
#include "stats/video/video_statics.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

// The nominal speaker period. It also turns period totals into rates, even when a report states a
// measured interval.
constexpr u32 kPeriodSeconds = 20;
constexpr u32 kPeriodMs = kPeriodSeconds * 1000;
constexpr u32 kFiveMinutesMs = 300000;
constexpr u32 kInvalidPacketsLogged = 11;

// Jitter is taken as the widest gap between samples: 30, 45 and 38 give 45 - 30 = 15. With no
// samples the result is 0 and neither extreme is read.
u32 spread(const ValueAccumulator& samples) {
    return samples.count() == 0 ? 0 : samples.max() - samples.min();
}

// A stamp of 0 means the event has not happened, and the delay is then 0. The subtraction is
// unsigned, so it survives a wrap of the tick counter: from 0xFFFFFFF0 to 0x10 gives 32.
u32 between(u32 from, u32 to) {
    return from != 0 && to != 0 ? to - from : 0;
}

}  // namespace

VideoRecvStatics::VideoRecvStatics(VideoAppManager& app) : m_app(app) {
    // All stamps start from the same tick, so the first measured intervals count from
    // construction.
    const u32 now = host::tickCount();
    m_lastSpeakerReport = now;
    m_lastViewerReport = now;
    m_viewer.createStamp = now;
    m_fiveMinutes.start = now;
}

void VideoRecvStatics::onTimer(u32 tick) {
    const std::lock_guard lock(m_lock);
    // Rolling closes a window and keeps its count if it is the largest so far: windows of 3, 7 and
    // 2 bad frames leave worst at 7. Reports read only worst, so a window shows up once it has
    // rolled. Tick 60 closes both windows.
    if (tick % 5 == 0) {
        m_fiveMinutes.badFramesPer5s.roll();
    }
    if (tick % 60 == 0) {
        m_fiveMinutes.badFramesPerMinute.roll();
    }
}

// The report sequence, the total of sent packets, the link byte count, the subscribed flag and the
// last report stamps lie outside the period structs and survive this.
void VideoRecvStatics::reset() {
    const std::lock_guard lock(m_lock);
    m_speaker = {};
    m_viewer = {};
    m_fiveMinutes = {};
}

void VideoRecvStatics::resetSpeakerPeriod() {
    const std::lock_guard lock(m_lock);
    m_speaker = {};
}

void VideoRecvStatics::resetViewerPeriod(u64 reportedStreamId) {
    const std::lock_guard lock(m_lock);
    // The sets must be moved out before the struct is overwritten below. With drawn streams 7 and
    // 9 and a report for 7, only 9 is carried into the new period. All else in the viewer period,
    // createStamp included, goes back to its default.
    std::set<u64> picAddedStreams = std::move(m_viewer.picAddedStreams);
    std::set<u64> drawnStreams = std::move(m_viewer.drawnStreams);
    picAddedStreams.erase(reportedStreamId);
    drawnStreams.erase(reportedStreamId);
    m_viewer = {};
    m_viewer.picAddedStreams = std::move(picAddedStreams);
    m_viewer.drawnStreams = std::move(drawnStreams);
}

void VideoRecvStatics::fillSpeakerMetrics(u64 streamId, Metrics& primary, Metrics& secondary,
                                          bool measured, u32 now) {
    const IReportedPublisher* publisher = m_app.getVideoStatics().findPublisher(streamId);
    // A stream with no publisher is still reported, with a default-constructed state.
    const auto state =
        publisher != nullptr ? publisher->getReportState() : IReportedPublisher::State{};
    secondary[SenderSecondary::kPublishAuth] = state.publishAuth;
    primary[SenderPrimary::kAlsoWatching] = m_app.getSubscribeManager().hasAppSubscribedStream();
    primary[SenderPrimary::kLoginMode] = VXUserInfo::instance()->getLoginMode();
    primary[SenderPrimary::kFlowControlOn] =
        m_app.getVideoConfig().getProxyConfig().bPublishSwitch94();

    // Taken only after the calls to the other managers above. Callers may hold locks of their own
    // when they enter this class, so calling out with this lock held could deadlock.
    const std::lock_guard lock(m_lock);
    fillSpeakerPrimary(primary);
    fillSpeakerSecondary(secondary, state.bitRate);
    // The stamp moves on with each report, whether or not this one is measured, so a later
    // measured interval starts at the report just before it.
    secondary[SenderSecondary::kInterval] = measured ? now - m_lastSpeakerReport : kPeriodMs;
    m_lastSpeakerReport = now;
}

// Takes no lock itself; the caller must hold m_lock. The same goes for the secondary metrics
// below.
void VideoRecvStatics::fillSpeakerPrimary(Metrics& primary) const {
    using Key = SenderPrimary;
    primary[Key::kLinkSentPackets] = m_speaker.linkSentPackets;
    primary[Key::kAcks] = m_speaker.acks;
    // Counts on across periods, unlike its neighbours, which start again at each speaker reset.
    primary[Key::kSentPacketsTotal] = m_sentPacketsTotal;
    primary[Key::kAckRttDeviation] = saturatingCast<u32>(m_speaker.ackRttWindow.getDeviation());
    primary[Key::kSentPackets] = m_speaker.sentPackets;
    primary[Key::kQueuedPackets] = m_speaker.queuedPackets;
    primary[Key::kDroppedResends] = m_speaker.resendLimitReached;
    primary[Key::kUnused41] = 0;
    primary[Key::kDroppedSends] = 0;
}

void VideoRecvStatics::fillSpeakerSecondary(Metrics& secondary, u32 bitRate) const {
    using Key = SenderSecondary;
    const SpeakerPeriod& period = m_speaker;
    // What the code rate would have produced over the nominal period. At 500000 bits per second
    // that is 10000000 bits; if 1500000 bytes were sent, sentBits is 12000000, the excess 2000000
    // and the shortfall 0.
    const u32 expectedBits = bitRate * kPeriodSeconds;
    const u32 sentBits = period.sentBytes * 8;
    secondary[Key::kCodeRate] = bitRate;
    secondary[Key::kSentBits] = sentBits;
    secondary[Key::kEncodedBits] = period.encodedBits;
    // Subtracting the smaller of the two keeps the unsigned result from wrapping below zero, so at
    // most one of excess and shortfall is non-zero.
    secondary[Key::kExcessBits] = sentBits - std::min(sentBits, expectedBits);
    secondary[Key::kShortfallBits] = expectedBits - std::min(sentBits, expectedBits);
    secondary[Key::kPeakBitsPerSecond] = period.peakSentBits;
    secondary[Key::kOverRateSeconds] = period.overRateSeconds;

    // Whole frames per second, rounded down: 310 frames in the period give 15.
    secondary[Key::kFrameRate] = period.uploadedFrames / kPeriodSeconds;
    secondary[Key::kEncodeDelayMax] = period.uploadDelay.max();
    secondary[Key::kEncodeDelayAverage] = period.uploadDelay.average();
    secondary[Key::kEncodeJitter] = spread(period.arrivalInterval);
    secondary[Key::kCaptureJitter] = spread(period.captureInterval);
    secondary[Key::kFrameTailWait] = period.frameTailWait.max();
    secondary[Key::kSendDelayMax] = period.sendDelay.max();
    secondary[Key::kSendDelayAverage] = period.sendDelay.average();

    // The average comes from the sample window, while the minimum and maximum come from an
    // accumulator fed with the same values.
    secondary[Key::kRttAverage] = period.ackRttWindow.getAverage();
    secondary[Key::kRttMin] = period.ackRtt.min();
    secondary[Key::kRttMax] = period.ackRtt.max();
    secondary[Key::kAckDelayAverage] = period.ackSinceSend.average();
    secondary[Key::kAckDelayMax] = period.ackSinceSend.max();
    secondary[Key::kPrepareToAckAverage] = period.ackSincePrepare.average();
    secondary[Key::kPrepareToAckMax] = period.ackSincePrepare.max();
    secondary[Key::kResends] = period.resends;
    secondary[Key::kOtherResends] = period.otherResends;
    secondary[Key::kResendInterval] = period.resendInterval.average();
    secondary[Key::kRepeatedSeqs] = period.repeatedSeqs;
    secondary[Key::kUnackReason] = period.unackReasons[0];
    secondary[Key::kNewUnackReason] = period.unackReasons[1];

    secondary[Key::kBandwidthAverage] = period.bandwidth.average();
    secondary[Key::kBandwidthMin] = period.bandwidth.min();
    secondary[Key::kBandwidthMax] = period.bandwidth.max();
    secondary[Key::kIncomingBitRate] = period.ackValue.average();
    secondary[Key::kFlowQueueIn] = period.flowQueueIn;
    // Packets leaving the queue have no counter of their own; each delay sample stands for one.
    secondary[Key::kFlowQueueOut] = period.flowQueueDelay.count();
    secondary[Key::kFlowQueueDelayAverage] = period.flowQueueDelay.average();
    secondary[Key::kFlowQueueDelayMax] = period.flowQueueDelay.max();
    secondary[Key::kFlowControlDrops] = period.flowCtrlDrops;
    secondary[Key::kIFrameDropped] = period.iFrameDropped;
    secondary[Key::kWaitIFrameDrops] = period.waitIFrameDrops;
    for (const u32 key : {Key::kUnused40, Key::kUnused42, Key::kUnused43, Key::kUnused44}) {
        secondary[key] = 0;
    }
}

void VideoRecvStatics::fillViewerMetrics(Metrics& ext, bool fiveMinutes, bool measured, u32 now) {
    using Key = ExtMetric;
    const std::lock_guard lock(m_lock);
    // Incremented before use, so the first report carries 1. No reset touches it.
    ext[Key::kReportSeq] = ++m_reportSeq;
    ext[Key::kPublisherSdkVersion] = 0;
    // Reading the flag also clears it, so a URL switch affects one report only. If that report
    // comes 7 seconds after the last one, it states about 7000 instead of the nominal 20000.
    const bool urlSwitched = std::exchange(m_viewer.urlSwitched, 0) != 0;
    ext[Key::kInterval] = measured || urlSwitched ? now - m_lastViewerReport : kPeriodMs;
    m_lastViewerReport = now;

    ext[Key::kResentPackets] = m_viewer.resentPackets;
    ext[Key::kOtherResentPackets] = m_viewer.otherResentPackets;
    ext[Key::kResendDelayAverage] = m_viewer.resendDelay.average();
    ext[Key::kResendDelayMax] = m_viewer.resendDelay.max();
    ext[Key::kResendDelayMaxFlagged] = m_viewer.resendDelayMaxFlagged;
    ext[Key::kResendAgeMax] = m_viewer.resendAgeMax;
    ext[Key::kResendAgeMaxUnflagged] = m_viewer.resendAgeMaxUnflagged;
    ext[Key::kDuplicatedPackets] = m_viewer.duplicatedPackets;
    ext[Key::kInvalidPackets] = m_viewer.invalidPackets;
    ext[Key::kMaxSeqGap] = m_viewer.maxSeqGap;
    ext[Key::kMaxDecodeDelay] = m_viewer.decodeDelay.max();
    ext[Key::kRssiAverage] = m_viewer.rssi.getAverage();
    ext[Key::kRssiMin] = m_viewer.rssi.getMin();

    if (fiveMinutes) {
        fillFiveMinuteMetrics(ext, measured, now);
        // Must follow the fill, which still needs the old start. The assignment zeroes start, so
        // it is set again for the next span.
        m_fiveMinutes = {};
        m_fiveMinutes.start = now;
    }
}

// Runs under the lock that fillViewerMetrics already holds.
void VideoRecvStatics::fillFiveMinuteMetrics(Metrics& ext, bool measured, u32 now) const {
    using Key = ExtMetric;
    const FiveMinutePeriod& period = m_fiveMinutes;
    ext[Key::kInterval5Min] = measured ? now - period.start : kFiveMinutesMs;
    ext[Key::kLostFrames5Min] = period.lostFrames;
    ext[Key::kLossReason5Min] = period.lossReason;
    ext[Key::kBadQualityCode5Min] = period.badQualityCode;
    ext[Key::kRenderBadCode5Min] = period.renderBadCode;
    ext[Key::kMaxSeqGap5Min] = period.maxSeqGap;
    ext[Key::kDiscardedFrames5Min] = period.discardedFrames;
    ext[Key::kPicturesAdded5Min] = period.picturesAdded;
    ext[Key::kTcpDisconnects5Min] = period.tcpDisconnects;
    ext[Key::kUdpDisconnects5Min] = period.udpDisconnects;
    ext[Key::kResendPeak5Min] = period.resendPeak;
    ext[Key::kBadDurationMax5Min] = period.badDuration.max();
    ext[Key::kBadDurationAverage5Min] = period.badDuration.average();
    ext[Key::kBadFramesPer5s5Min] = period.badFramesPer5s.worst;
    ext[Key::kBadFramesPerMinute5Min] = period.badFramesPerMinute.worst;
}

void VideoRecvStatics::fillLinkStageMetrics(Metrics& ext) const {
    const std::lock_guard lock(m_lock);
    // With creation at 1000, the first proxy address at 1300 and the first login at 1900, the
    // delays are 300 and 600. Once a viewer reset has cleared createStamp, the first of them is 0.
    ext[ExtMetric::kProxyAddrDelay] = between(m_viewer.createStamp, m_viewer.firstProxyAddrStamp);
    ext[ExtMetric::kLoginDelay] = between(m_viewer.firstProxyAddrStamp, m_viewer.firstLoginStamp);
    ext[ExtMetric::kForceConnects] = m_viewer.forceConnects;
}

void VideoRecvStatics::addEncodedBits(u32 frameBytes) {
    add(m_speaker.encodedBits, frameBytes * 8);
}

void VideoRecvStatics::addFrameUploadDelay(u32 delay) {
    // The frame rate is derived from this counter, not from the number of delay samples.
    add(m_speaker.uploadedFrames);
    addDelay(m_speaker.uploadDelay, delay);
}

void VideoRecvStatics::addFrameArrivalInterval(u32 interval) {
    addDelay(m_speaker.arrivalInterval, interval);
}

void VideoRecvStatics::addFrameCaptureInterval(u32 interval) {
    addDelay(m_speaker.captureInterval, interval);
}

void VideoRecvStatics::addFlowCtrlDrop(bool isIFrame) {
    const std::lock_guard lock(m_lock);
    ++m_speaker.flowCtrlDrops;
    // A second count that clearFlowCtrlDrops can empty without changing the figure for the report.
    ++m_speaker.unreadFlowCtrlDrops;
    // Stays set until the speaker period ends, once any I-frame has been dropped.
    m_speaker.iFrameDropped |= isIFrame;
}

void VideoRecvStatics::addAckRtt(u32 rtt) {
    // Larger values are discarded, not clamped, so one outlier cannot distort the average or
    // maximum.
    if (rtt <= kMaxDelaySampleMs) {
        const std::lock_guard lock(m_lock);
        m_speaker.ackRttWindow.add(rtt);
        m_speaker.ackRtt.add(rtt);
    }
}

void VideoRecvStatics::addAckDelays(u32 sinceSend, u32 sincePrepare) {
    // One delay out of range discards both, which keeps the two averages over the same set of
    // acknowledgements.
    if (sinceSend <= kMaxDelaySampleMs && sincePrepare <= kMaxDelaySampleMs) {
        const std::lock_guard lock(m_lock);
        m_speaker.ackSinceSend.add(sinceSend);
        m_speaker.ackSincePrepare.add(sincePrepare);
    }
}

void VideoRecvStatics::addUplinkBandwidth(u32 bandwidth) {
    // A zero is not taken as a measurement; it would pull down the average and fix the minimum at
    // 0. Of 0, 800 and 1200 only the last two count, giving an average of 1000.
    if (bandwidth != 0) {
        addSample(m_speaker.bandwidth, bandwidth);
    }
}

void VideoRecvStatics::addUplinkAckValue(u32 value) {
    if (value != 0) {
        addSample(m_speaker.ackValue, value);
    }
}

void VideoRecvStatics::incUplinkResend(bool isStreamData) {
    add(isStreamData ? m_speaker.resends : m_speaker.otherResends);
}

void VideoRecvStatics::setUnackReason(u32 reason, u32 kind) {
    const std::lock_guard lock(m_lock);
    // The comparison maps every non-zero kind to slot 1, so the index stays inside the two-element
    // array. A later reason replaces an earlier one.
    m_speaker.unackReasons[kind != 0] = reason;
}

u32 VideoRecvStatics::takeBackgroundFlag() {
    const u32 count = take(m_speaker.backgroundCount);
    // Covers an app that went to the background before the last call and is still there: no new
    // change was counted, yet the result is 1.
    return count == 0 && VXUserInfo::instance()->isAppBackground() ? 1 : count;
}

void VideoRecvStatics::addRecvPacket(bool isResend, bool isOther) {
    // First-time packets are not counted here.
    if (isResend) {
        add(isOther ? m_viewer.otherResentPackets : m_viewer.resentPackets);
    }
}

void VideoRecvStatics::onRecvInvalidPacket(u64 fromUid, u32 seq, u32 ip, u16 port, u32 invalidCount,
                                           u32 type) {
    // Limits the log to the first 11 invalid packets of a viewer period; counting goes on after
    // that. The check precedes the increment, so counts 0 to 10 are logged.
    if (read(m_viewer.invalidPackets) < kInvalidPacketsLogged) {
        logMessage(
            kLogInfo,
            "%s recv invalid video packet from %llu, seq %u, addr %u %u, invalidNum %u type %u",
            LogTag::kP2p, fromUid, seq, ip, port, invalidCount, type);
    }
    add(m_viewer.invalidPackets);
}

void VideoRecvStatics::addDlResendDelay(u32 delay, bool flagged) {
    addSample(m_viewer.resendDelay, delay);
    if (flagged) {
        raise(m_viewer.resendDelayMaxFlagged, delay);
    }
}

void VideoRecvStatics::addDlResendAge(u32 age, bool flagged) {
    if (age > kMaxDelaySampleMs) {
        return;
    }
    raise(m_viewer.resendAgeMax, age);
    // The overall maximum covers both kinds. A flagged age of 300 and an unflagged one of 200
    // leave 300 there and 200 here.
    if (!flagged) {
        raise(m_viewer.resendAgeMaxUnflagged, age);
    }
}

void VideoRecvStatics::updateMaxSeqGap(u32 gap) {
    // The two periods end at different times, so each needs its own maximum.
    raise(m_viewer.maxSeqGap, gap);
    raise(m_fiveMinutes.maxSeqGap, gap);
}

void VideoRecvStatics::addPicAddedStream(u64 streamId) {
    const std::lock_guard lock(m_lock);
    // Adding a stream again changes nothing, so callers may report every picture.
    m_viewer.picAddedStreams.insert(streamId);
}

void VideoRecvStatics::addDrawnStream(u64 streamId) {
    const std::lock_guard lock(m_lock);
    m_viewer.drawnStreams.insert(streamId);
}

bool VideoRecvStatics::hasPicAdded(u64 streamId) const {
    const std::lock_guard lock(m_lock);
    return m_viewer.picAddedStreams.contains(streamId);
}

bool VideoRecvStatics::hasDrawn(u64 streamId) const {
    const std::lock_guard lock(m_lock);
    return m_viewer.drawnStreams.contains(streamId);
}

void VideoRecvStatics::incBadQualityCount() {
    // Both counts change under one lock, so onTimer cannot roll the windows between them.
    const std::lock_guard lock(m_lock);
    ++m_fiveMinutes.badFramesPer5s.current;
    ++m_fiveMinutes.badFramesPerMinute.current;
}

void VideoRecvStatics::addWifiRssi(u32 shiftedRssi) {
    const std::lock_guard lock(m_lock);
    // The offset of 200 stays in the reported average and minimum: -60 dBm is stored as 140.
    m_viewer.rssi.add(shiftedRssi);
}

}  // namespace VXMediaTrans
