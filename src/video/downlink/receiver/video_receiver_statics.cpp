// What the receiver makes of the links' figures: the time that resends need, and why frames were
// lost.

#include <algorithm>
#include <tuple>

#include "core/state/meta_data_handler.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "stats/video/metrics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/downlink_context.h"
#include "video/downlink/frames/frame_holder.h"
#include "video/downlink/jitter/jitter_buffer.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/link/video_proxy_config.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kJitterPeriodMs = 1000;
constexpr u32 kJitterLogPeriod = 100;
constexpr u32 kMaxResendJitterMs = 30000;

// A longer loss is not looked into packet by packet.
constexpr u32 kMaxLostFrames = 1000;
constexpr u32 kMaxLostSeqSpan = 2000;

}  // namespace

void VideoReceiver::onDownlinkStatics(u32 sent, u32 received) {
    m_lossAnalyzer.onViewerDownlinkStatics(sent, received);
    calculateDownlinkResendJitter();
}

void VideoReceiver::onUplinkStatics(u32 sent, u32 received) {
    // The two counts may not match exactly. Raising the first keeps the loss from going negative:
    // 98 sent and 100 received are passed on as 100 and 100, no loss.
    m_lossAnalyzer.onViewerUplinkStatics(std::max(sent, received), received);
    calculateDownlinkResendJitter();
}

void VideoReceiver::onSpeakerStatics(u32 sent, u32 received, u32 rttMs) {
    logMessage(kLogInfo, "%s %u %llu recv speaker statics sent %u recv %u rtt %u",
               LogTag::kVideoRSJitter, m_stream.getAppId(), m_stream.getSpeakerUid(), sent,
               received, rttMs);
    // An RTT beyond the limit discards the whole report, its packet counts included.
    if (rttMs > kMaxDelaySampleMs) {
        return;
    }
    m_lossAnalyzer.onSpeakerStatics(sent, received);
    // With this option the uplink share comes from the publisher's metadata and not from the
    // analyzer, so a new report gives no reason to calculate again.
    if (!m_config.bUsingPublisherResendJitter()) {
        calculateDownlinkResendJitter();
    }
}

void VideoReceiver::onP2pVideoPing(u32 senderRttMs, u32 receiverRttMs) {
    m_lossAnalyzer.onRtt(senderRttMs, receiverRttMs);
    if (!m_config.bUsingPublisherResendJitter()) {
        calculateDownlinkResendJitter();
    }
}

/// A lost packet is awaited, asked for in as many rounds as the loss rate calls for, and may first
/// have to reach the proxy from the publisher.
void VideoReceiver::calculateDownlinkResendJitter() {
    const u32 now = host::tickCount();
    // Link reports and the timer all lead here, so the work is held to once a second. After a run
    // at 5000, calls up to 5999 return and the one at 6000 goes on. The comparison also holds when
    // the tick count wraps.
    if (m_lastJitterTime != 0 && seqNewer(m_lastJitterTime + kJitterPeriodMs, now)) {
        return;
    }
    m_lastJitterTime = now;

    const u32 rto = getRttEstimator().getRto();
    const u32 packets = m_subscriptions.getBudgetPacketCount();
    const u32 times = m_statics.getLinkWindowStatics().getResendTimes(packets);
    const u32 recvJitter = m_requestIntervals.getAverage();
    // Each round of requests costs one timeout. With an rto of 80 and 3 rounds this is 240 ms; an
    // average wait of 50 before the first request and an uplink share of 60 bring the total to
    // 350.
    const u32 downlinkJitter = rto * times;
    const u32 uplinkJitter =
        m_config.bUsingPublisherResendJitter()
            ? m_stream.getVideoAppManager().getMetaDataHandler().getResendJitter(
                  m_stream.getSpeakerUid())
            : m_lossAnalyzer.getResendWait(packets);
    const u32 minJitter = m_lossAnalyzer.getLastRtt();
    // Added up in 64 bits, so that large shares cannot wrap to a small total before the cap is
    // applied.
    const auto total = static_cast<u32>(
        std::min<u64>(u64{recvJitter} + downlinkJitter + uplinkJitter, kMaxDelaySampleMs));
    // The total can be small when few rounds are expected, so the result never falls below one
    // timeout or the last RTT, unless the upper limit cuts it.
    const u32 jitter = std::min(std::max({minJitter, rto, total}), kMaxResendJitterMs);

    // Audio tied to this video gets the same figure, so that both allow the same time for resends.
    // There may be no such audio.
    if (const std::shared_ptr<FrameHolder> audio = m_stream.getPlayout().getTiedAudioHolder()) {
        audio->getJitterBuffer().updateResendJitter(jitter);
    }
    m_stream.getJitterBuffer().updateResendJitter(jitter);
    // The queue is given the number of rounds for which the buffers have just been told to leave
    // time.
    m_resendQueue.setResendTimes(times);
    getRttEstimator().smooth(downlinkJitter);

    // Being static, the counter is shared by all receivers, so the period counts calculations over
    // all streams and not those of one.
    static EveryNth s_logLimit(kJitterLogPeriod);
    if (s_logLimit.pass()) {
        logMessage(kLogInfo,
                   "%s %u %llu calculate downlink resend jitter num %u rto %u rtoLimit %d times %u "
                   "recvJitter %u downlinkjitter %u uplinkJitter %u minJitter %u cur %u ret %u",
                   LogTag::kVideoRSJitter, m_stream.getAppId(), m_stream.getSpeakerUid(), packets,
                   rto, static_cast<i32>(m_config.rtoLimit()), times, recvJitter, downlinkJitter,
                   uplinkJitter, minJitter, total, m_stream.getJitterBuffer().getResendJitter());
    }
}

void VideoReceiver::findLossReason(u32 frameBefore, u32 frameAfter, u32 now) {
    const u32 nextFrame = findNextIndexedFrame(frameBefore, frameAfter);
    VideoLossAnalyzer::Loss loss;
    // A loss whose packets cannot be determined is still recorded below, with the two sequences
    // left at their defaults.
    if (const auto packets = findLostPackets(frameBefore, nextFrame)) {
        std::tie(loss.firstSeq, loss.lastSeq) = *packets;
    }
    logMessage(kLogInfo, "%s %u %llu find loss reason, frame %u %u, packet %d %d, now %u",
               LogTag::kVideoLoss, m_stream.getAppId(), m_stream.getStreamId() >> 32, frameBefore,
               nextFrame - 1, static_cast<i32>(loss.firstSeq), static_cast<i32>(loss.lastSeq), now);

    loss.stamp = now;
    loss.frameNum = m_stream.getVideoParser().getPacketCount(frameBefore);
    loss.assembled =
        m_stream.getPlayout().getStreamFrameIndex().hasFrames(frameBefore, nextFrame - 1);
    loss.udpClosedRecently = downlink::links().areAllUdpClosedRecently(now);
    loss.seqJumpedRecently = m_seqRange.jumpedRecently(now);
    m_lossAnalyzer.addLossRecord(loss);
}

u32 VideoReceiver::findNextIndexedFrame(u32 frameBefore, u32 frameAfter) const {
    u32 frameId = frameBefore + 1;
    // Equal frames make the unsigned difference wrap to a huge value, so they return here too and
    // the loop cannot run past its end. Otherwise the walk stops at the first indexed frame: from
    // 10 to 15 with 13 indexed it returns 13, and the loss covers 10 to 12.
    if (frameAfter - frameId > kMaxLostFrames) {
        return frameAfter;
    }
    const StreamFrameIndex& index = m_stream.getPlayout().getStreamFrameIndex();
    while (frameId != frameAfter && index.lookup(frameId) == 0) {
        ++frameId;
    }
    return frameId;
}

/// The first and the last sequence between the frames on either side of a loss.
std::optional<std::pair<u32, u32>> VideoReceiver::findLostPackets(u32 firstLost,
                                                                  u32 nextFrame) const {
    // Refuses an empty or reversed range, such as the one that findNextIndexedFrame() passes
    // through when both frames are equal.
    if (!seqNewer(nextFrame, firstLost)) {
        return std::nullopt;
    }
    const u32 appId = m_stream.getAppId();
    const u64 uid = m_stream.getSpeakerUid();
    const StreamFrameIndex& index = m_stream.getPlayout().getStreamFrameIndex();
    const u32 previousFrame = firstLost - 1;
    const u32 seqBefore = index.lookup(previousFrame);
    if (seqBefore == 0) {
        logMessage(kLogInfo, "%s %u %llu failed to get packet seq for beginFrame %u, endFrame %u",
                   LogTag::kVideoLoss, appId, uid, previousFrame, nextFrame);
        return std::nullopt;
    }
    const u32 seqAfter = index.getBeginSeq(nextFrame);
    if (seqAfter == 0) {
        logMessage(kLogInfo,
                   "%s %u %llu failed to get packet seq for endFrame %u, beginFrame %u %u",
                   LogTag::kVideoLoss, appId, uid, nextFrame, previousFrame, seqBefore);
        return std::nullopt;
    }
    // Both neighbours were received, so each end moves one step inwards. If the next frame begins
    // four steps after seqBefore, three packets are missing.
    const u32 first = seqBefore + kVideoSeqStep;
    const u32 last = seqAfter - kVideoSeqStep;
    // Also taken when the two frames adjoin in sequence: `last` then lies one step before `first`,
    // and no packet is missing between them.
    if (last < first || last - first > kMaxLostSeqSpan) {
        logMessage(kLogInfo,
                   "%s %u %llu failed to get loss packet, too many packets loss, beginFrame %u "
                   "endFrame %u beginPacket %u endPacket %u",
                   LogTag::kVideoLoss, appId, uid, firstLost, nextFrame - 1, first, last);
        return std::nullopt;
    }
    return std::pair(first, last);
}

}  // namespace VXMediaTrans
