// The path of a packet, and the making of resend requests.

#include "video/downlink/receiver/video_receiver.h"

#include <algorithm>
#include <string>

#include "core/state/app_id_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/text_utils.h"
#include "p2p/loss/p2p_loss_calculator.h"
#include "protocol/messages/stream_data.h"
#include "stats/video/stream_statics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/downlink_context.h"
#include "video/downlink/jitter/jitter_buffer.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kSeqLogPeriodMs = 12000;
constexpr u32 kFastAccessSeqLogPeriodMs = 1000;
constexpr u32 kMaxRequestIntervalSampleMs = 5000;
/// Two requests closer together than this are one doubled request.
constexpr u32 kDoubledRequestMs = 10;
/// By how much each sequence unit that a gap lies behind shortens its first wait.
constexpr u32 kWaitCutPerSeqMs = 3;

// The packets between the backlog and the first live packet.
constexpr u32 kMaxBridgeSpan = 80;
constexpr u32 kBridgeFirstRtoMs = 200;
constexpr u32 kBridgeSeqsLogged = 10;

SeqRecvLogger makeSeqLog(u32 periodMs, const StreamManager& stream, const char* name) {
    return {periodMs, LogTag::kVideoRecv,
            formatText("%u %llu %s", stream.getAppId(), stream.getSpeakerUid(), name)};
}

}  // namespace

// The components that take `*this` are built while members declared after them do not exist yet,
// so their constructors may keep the reference but not call back.
VideoReceiver::VideoReceiver(StreamManager& stream)
    : m_stream(stream),
      m_subscriptions(stream.getVideoAppManager().getSubscribeManager()),
      m_statics(stream.getVideoAppManager().getVideoStatics()),
      m_config(stream.getVideoAppManager().getVideoConfig().getProxyConfig()),
      m_seqRange(stream),
      m_lossAnalyzer(stream.getPlayout(), stream.getSeqFlagWindow(), m_lossTracker),
      m_seqLog(makeSeqLog(kSeqLogPeriodMs, stream, "video packet")),
      m_fastAccessSeqLog(
          makeSeqLog(kFastAccessSeqLogPeriodMs, stream, "video fast access packet")) {}

VideoReceiver::~VideoReceiver() {
    m_seqLog.flush(host::tickCount());
}

void VideoReceiver::reset() {
    m_fastAccess.reset();
    m_resendQueue.clear();
    m_intervalEstimator.clear();
    m_seqRange.reset();
    m_requestedSeqs.reset();
    m_fastAccessResend.clear();
    m_downlinkResend.reset();
    m_lossAnalyzer.reset();
    m_seqIndex.clear();
    m_lossTracker.clear();
    m_seqCheck.clear();
    m_requestIntervals.clear();
    // A stamp of 0 switches the one-second limit off, so the next calculateDownlinkResendJitter()
    // runs at once.
    m_lastJitterTime = 0;
    m_seqLog.restart(0);
    const std::lock_guard lock(m_fastAccessLogLock);
    m_fastAccessSeqLog.restart(0);
}

void VideoReceiver::onMediaTaskCycle(u32 now) {
    m_subscriptions.getDownlinkResendLimit().onFastTick(now);
    m_fastAccess.checkFastAccess(now);
    m_seqCheck.onTick(now);
    m_resendQueue.onTick(now);
    m_downlinkResend.onTick(now);
    m_fastAccessResend.onTick(now);
}

void VideoReceiver::onTimer(u32 now) {
    m_lossAnalyzer.onTimer(now);
    // The records kept per sequence are dropped together up to this point, so that they do not
    // pile up over a long stream. 0 means that there is nothing to release.
    if (const u32 released = m_lossAnalyzer.getMaxDroppedSeq(); released != 0) {
        m_requestedSeqs.eraseUpTo(released);
        m_lossTracker.eraseUpTo(released);
        m_seqIndex.eraseUpTo(released);
    }
    calculateDownlinkResendJitter();
}

void VideoReceiver::onVideoPacket(PStreamData3& packet, u32 now) {
    const u32 seq = packet.m_seq;
    packet.m_isRequested = packet.m_isRequested || m_fastAccess.isExpected(seq);
    m_stream.getPlayStatics().setRecvData();

    markReceived(packet, now);
    trackRecovery(packet, now);
    // Backlog packets must not move the live range, so they open no gaps here.
    if (!packet.isFastAccess()) {
        detectLoss(packet, now);
    }
    // Reached after detectLoss(), which updates the range. When live packets begin during a pull,
    // what lies between the end of the pull and this packet belongs to neither and has to be asked
    // for here. enterFastAccess() handles the opposite order, where the live packet came before
    // the pull.
    if (m_seqRange.getFirstSeq() == seq) {
        if (const std::optional<u32> backlogEnd = m_fastAccess.getPullEndSeq()) {
            checkPreviousUnresendSeq(*backlogEnd + kVideoSeqStep, seq, now);
        }
    }
    m_fastAccess.onSeqReceived(seq);
    m_seqIndex.add(seq, packet.m_frameId);
    if (!packet.m_isDuplicate) {
        recordSeq(seq, packet.isFastAccess(), now);
    }
    readServerStatus(packet, now);
}

void VideoReceiver::markReceived(const PStreamData3& packet, u32 now) {
    if (!packet.m_isDuplicate) {
        const SeqFlagWindow::ResendMarks marks{.m_uplink = packet.isRetransmission(),
                                               .m_downlink = packet.m_isResend,
                                               .m_server = packet.isCounted()};
        m_stream.getSeqFlagWindow().markVideoPacket(
            packet.m_seq, marks, m_stream.getVideoStreamHolder().getLastDecodedEndSeq(), now);
    }
    // Duplicates pass here too, so that no component goes on asking for a packet that has come.
    m_resendQueue.removeSeq(packet.m_seq);
    m_downlinkResend.onSeqReceived(packet.m_seq);
    m_fastAccessResend.onSeqReceived(packet.m_seq);
}

void VideoReceiver::trackRecovery(const PStreamData3& packet, u32 now) {
    const u32 decodedSeq = m_stream.getVideoStreamHolder().getLastDecodedEndSeq();
    if (!packet.m_isDuplicate && !packet.isFastAccess()) {
        // A packet at or past the decoded position can still be played, so it is reported as
        // recovered. For an older one, or while nothing has been decoded, only its pending time is
        // read. With 500 decoded, 510 is in time and 490 is not.
        const bool isInTime = decodedSeq != 0 && seqNotOlder(packet.m_seq, decodedSeq);
        const std::optional<u32> missedForMs =
            isInTime ? m_lossTracker.onRecoveredInTime(packet.m_seq, now)
                     : m_lossTracker.getPendingTime(packet.m_seq, now);
        if (missedForMs) {
            m_statics.getVideoRecvStatics().addDlResendAge(
                *missedForMs, packet.m_isRelayResent || packet.isRetransmission());
        }
    }
    // This follows the decoder and not the packet, so duplicates and backlog packets drive it as
    // well.
    if (decodedSeq != 0) {
        m_lossAnalyzer.onPacketReceived(decodedSeq, now);
        m_stream.getVideoAppManager().getStreamLossCalculator().updateMaxSeq(packet.m_streamId,
                                                                             decodedSeq);
    }
}

void VideoReceiver::detectLoss(const PStreamData3& packet, u32 now) {
    // For a packet that was itself resent the estimate is 0. It then adds no sample to the
    // average, and a gap that it reveals gets a first wait of 0.
    const u32 interval = std::min(estimateRequestInterval(packet, now), m_config.resendGapLimit());
    if (interval > 0 && interval < kMaxRequestIntervalSampleMs) {
        m_requestIntervals.add(interval);
        m_stream.getPlayStatics().addRecvJitter(interval);
    }

    const u32 newest = packet.m_seq;
    const u32 maxPushed = getMaxPushedSeq();
    const u32 oldMax = m_seqRange.getMaxSeq();
    m_seqRange.setStride(packet.frameType());
    // A packet that does not raise the maximum reveals no new gap. The old maximum is read before
    // update() because the loop below starts one step past it.
    if (!m_seqRange.update(newest, maxPushed, now) || m_seqRange.getMaxSeq() == oldMax) {
        return;
    }
    for (u32 seq = oldMax + kVideoSeqStep; seqNewer(newest, seq); seq += kVideoSeqStep) {
        // Gaps that the decoder has already passed are not worth a request, and those in the
        // backlog's range are fetched by the quick start. While nothing has been decoded or
        // evicted, maxPushed is 0 and rules nothing out.
        if ((maxPushed == 0 || seqNewer(seq, maxPushed)) && !m_fastAccess.isExpected(seq)) {
            addResendRequest(seq, scaleFirstRto(interval, seq, newest), /*fastAccess=*/false, now);
        }
    }
}

u32 VideoReceiver::estimateRequestInterval(const PStreamData3& packet, u32 now) {
    return m_intervalEstimator.estimate(packet, now);
}

u32 VideoReceiver::scaleFirstRto(u32 rto, u32 seq, u32 newestSeq) const {
    if (!m_config.bReduceResendWaitByGap()) {
        return rto;
    }
    // The cut is held to the wait itself, or the unsigned difference would wrap. With 150 ms, a
    // gap 10 units behind waits 120 ms, and one 50 or more behind does not wait at all.
    return rto - std::min(rto, kWaitCutPerSeqMs * (newestSeq - seq));
}

void VideoReceiver::recordSeq(u32 seq, bool fastAccess, u32 now) {
    if (fastAccess) {
        const std::lock_guard lock(m_fastAccessLogLock);
        m_fastAccessSeqLog.onSeq(seq, now);
    } else {
        m_seqLog.onSeq(seq, now);
    }
}

/// Each packet says, a bit each, which of those before it the server has.
void VideoReceiver::readServerStatus(const PStreamData3& packet, u32 now) {
    m_stream.getVideoAppManager().getStreamLossCalculator().onRecvSeq(packet.m_streamId,
                                                                      packet.m_seq);
    // The flags first, in one go, then the packets that the server newly has.
    const u32 step = kVideoSeqStep * packet.frameType();
    const u64 serverHas = packet.m_ext;
    const u64 added = m_stream.getSeqFlagWindow().setFlagsBehind(
        packet.m_seq, step, VideoRecvSeqRange::kStatusBits, SeqFlag::kServerStatusKnown,
        SeqFlag::kServerHas, serverHas);
    u32 seq = packet.m_seq;
    // Bit 0 stands for the packet one step back, bit 1 for two steps, and so on. With serverHas
    // 0b101 and added 0b100 only the packet three steps back is reported. Masking with `added`
    // matters because the status of consecutive packets overlaps.
    for (u32 bit = 0; bit < VideoRecvSeqRange::kStatusBits; ++bit) {
        seq -= step;
        if ((serverHas & added) >> bit & 1) {
            onServerReceived(seq, now);
        }
    }
}

void VideoReceiver::onServerReceived(u32 seq, u32 now) {
    if (m_fastAccess.isExpected(seq)) {
        return;
    }
    // The count decides whether the server's news matters: at 0 neither the queue nor the loss
    // tracker hears of it, otherwise the queue gets the count together with the current timeout.
    if (const u32 times = m_downlinkResend.onServerReceived(seq, now); times != 0) {
        m_resendQueue.onServerReceived(seq, getResendRto(), times, now);
        m_lossTracker.onServerStatus(seq, now);
    }
}

void VideoReceiver::enterFastAccess(u32 firstSeq, u32 lastSeq) {
    if (const u32 decodedSeq = m_stream.getVideoStreamHolder().getLastDecodedEndSeq()) {
        logMessage(kLogInfo,
                   "%s %u %llu failed to enter fast access status, first frame has decoded, "
                   "lastMaxDecodedPacket %u, fastAccess %u %u",
                   LogTag::kVideoFastAccess, m_stream.getAppId(), m_stream.getSpeakerUid(),
                   decodedSeq, firstSeq, lastSeq);
        return;
    }
    // A push ends here as well. Its lastSeq may be `kUnknownSeq`, which must not be used as the
    // start of a bridge.
    if (!m_fastAccess.start(firstSeq, lastSeq)) {
        return;
    }
    // Without a live packet the far end of the bridge is still unknown, and onVideoPacket() builds
    // it when that packet comes.
    if (const std::optional<u32> firstLiveSeq = m_seqRange.getFirstSeq()) {
        checkPreviousUnresendSeq(lastSeq + kVideoSeqStep, *firstLiveSeq, host::tickCount());
    }
}

/// Asks for what lies between the backlog and the first live packet, `last`.
void VideoReceiver::checkPreviousUnresendSeq(u32 first, u32 last, u32 now) {
    const u32 appId = m_stream.getAppId();
    const u64 uid = m_stream.getSpeakerUid();
    // If the backlog ends one step before the live packet, both ends are equal and nothing is left
    // to ask for.
    if (!seqNewer(last, first)) {
        logMessage(kLogInfo,
                   "%s %u %llu failed to check previous unresend seq firstSeq, first %u last %u",
                   LogTag::kVideoFastAccess, appId, uid, first, last);
        return;
    }
    // A span of exactly 80 is still bridged. Beyond that nothing is requested, and the jump is
    // stamped so that findLossReason() can take it into account for losses soon after.
    if (last - first > kMaxBridgeSpan) {
        logMessage(kLogInfo,
                   "%s %u %llu failed to check previous unresend seq, gap is large first %u last "
                   "%u, gap %u",
                   LogTag::kVideoFastAccess, appId, uid, first, last,
                   (last - first) / kVideoSeqStep);
        m_seqRange.setJumpTime(now);
        return;
    }

    // isWorthRequesting() judges a sequence by this range, so it has to reach down to the bridge
    // before the requests are queued.
    m_seqRange.extendDownTo(first);
    const u32 rto = std::min(kBridgeFirstRtoMs, m_config.resendGapLimit());
    std::string listed;
    u32 count = 0;
    for (u32 seq = first; seqNewer(last, seq); seq += kVideoSeqStep) {
        // addResendRequest() looks at the request flag only, so packets that have already come are
        // passed over here.
        if (m_stream.getSeqFlagWindow().hasFlags(seq, SeqFlag::kReceived)) {
            continue;
        }
        if (++count <= kBridgeSeqsLogged) {
            listed += std::to_string(seq) + ", ";
        }
        // With the cut by distance enabled and a base of 200 ms, a sequence 40 units before the
        // live packet waits 80 ms, and one 67 or more units before it is due at once.
        addResendRequest(seq, scaleFirstRto(rto, seq, last), /*fastAccess=*/false, now);
    }
    logMessage(
        kLogInfo,
        "%s %u %llu check previous unresend seq, first %u last %u gap %u resendNum %u seq %s",
        LogTag::kVideoFastAccess, appId, uid, first, last, last - first, count, listed.c_str());
}

void VideoReceiver::onFastAccessFinished() {
    m_requestedSeqs.clearFastAccessStamps();
    m_fastAccess.finish();
    m_fastAccessResend.clear();
    // Taken last, so that it is not held while the components above take their own locks.
    const std::lock_guard lock(m_fastAccessLogLock);
    m_fastAccessSeqLog.flush(host::tickCount());
}

void VideoReceiver::addResendRequest(u32 seq, u32 firstRto, bool fastAccess, u32 now) {
    SeqFlagWindow& flags = m_stream.getSeqFlagWindow();
    // The flag outlives the request, so a sequence named by several gaps or pulls is queued and
    // counted as lost once. Repeating the request is left to the queue.
    if (flags.hasFlags(seq, SeqFlag::kResendRequested)) {
        return;
    }
    flags.setFlags(seq, SeqFlag::kResendRequested);
    m_resendQueue.add(seq, firstRto, fastAccess, now);
    m_lossTracker.onLoss(seq, firstRto, now);
}

void VideoReceiver::cancelResend(u32 seq) {
    // Ends the requests just as an arrival would, although the packet has not come. The entry in
    // m_resendQueue is not touched here.
    m_downlinkResend.onSeqReceived(seq);
    m_fastAccessResend.onSeqReceived(seq);
    m_lossTracker.addExceedResendAlive();
}

bool VideoReceiver::admitResend(u32 seq, u32 now) {
    const VideoLinkManager& links = downlink::links();
    const bool hasLink =
        links.isAnyChannelReady(Channel::kUdp) || links.isAnyChannelReady(Channel::kTcp);
    // One ready link of either kind is enough. A refusal is noted by the loss tracker but uses no
    // budget, whereas a true result has already been booked, so the caller has to send.
    if (!m_subscriptions.getDownlinkResendLimit().canResend(seq) || !hasLink) {
        m_lossTracker.onRequestRefused(seq, now);
        return false;
    }
    onResendSent(seq, now);
    return true;
}

void VideoReceiver::onResendSent(u32 seq, u32 now) {
    m_subscriptions.getDownlinkResendLimit().addResend();
    const auto timing = m_lossTracker.onRequestSent(seq, now);
    // The second of a doubled request still counts against the budget. It is kept out of the delay
    // figures only, which it would pull down.
    if (timing && timing->m_intervalMs > kDoubledRequestMs) {
        m_statics.getVideoRecvStatics().addDlResendDelay(timing->m_intervalMs, timing->m_isFirst);
    }
    m_stream.getPlayStatics().incResendAccounted();
    m_requestedSeqs.addSeq(seq, now);
}

bool VideoReceiver::isWorthRequesting(u32 seq) const {
    // Sequences of a pull may lie outside the live range, so they need a test of their own. It
    // holds only while the pull lasts.
    return m_seqRange.isNeeded(seq, getMaxPushedSeq()) || m_fastAccess.inPullRange(seq);
}

bool VideoReceiver::isBacklogPushedOverTcp() const {
    return m_config.serverPushFramesViaTcpDuration() != 0 &&
           downlink::links().isAnyChannelReady(Channel::kTcp);
}

u32 VideoReceiver::getMaxPushedSeq() const {
    u32 maxPushed = m_stream.getVideoStreamHolder().getLastDecodedEndSeq();
    // Frames evicted from the parser will not be decoded, so packets up to there need no repair
    // either. 0 stands for none and must not be compared as a sequence.
    if (const u32 evicted = m_stream.getVideoParser().getEvictedMaxSeq(); evicted != 0) {
        advanceTo(maxPushed, evicted);
    }
    return maxPushed;
}

u32 VideoReceiver::getResendRto() const {
    // Only requests use this cap. calculateDownlinkResendJitter() works with the estimator's own
    // value.
    return std::min(getRttEstimator().getRto(), m_config.rtoLimit());
}

u32 VideoReceiver::getResendAlive() const {
    return std::min(getRttEstimator().getLongTimeout(),
                    m_stream.getJitterBuffer().getMaxMinBuffer());
}

StreamGroupId VideoReceiver::getRequestGroupId() const {
    return m_stream.getVideoAppManager().getAppIdInfo().getStreamGroupIdBooks().getStreamGroupId(
        m_stream.getStreamId(), /*video=*/true);
}

RttEstimator& VideoReceiver::getRttEstimator() const {
    return m_subscriptions.getRttEstimator();
}

}  // namespace VXMediaTrans
