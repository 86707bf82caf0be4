/*
 * Collects per-stream events, from subscription and packets to decoded and drawn frames, and turns
 * them into report values and a stall verdict. Many frame events go two ways: straight to the
 * report manager, then under the lock into counters. The counters end at different times:
 * resetPeriod ends the quality period, getLossNotify5s ends its own, and the take methods empty
 * what they return. assembleViewerQualityStatics only reads, so its numbers keep growing until
 * resetPeriod is called. Calls to the app, the host, the log or the report manager are made before
 * the lock is taken or after it is released.
 */
#include "stats/video/stream/video_play_statics.h"

#include <algorithm>
#include <utility>

#include <vxmediatrans/events/video_quality.h>
#include <vxmediatrans/requests/stream.h>

#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/numeric.h"
#include "foundation/sequence.h"
#include "stats/report/report_callback_manager.h"
#include "stats/video/stream/sence_quality.h"
#include "stats/video/video_statics.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

// Marks a missing sequence number, and in serverBufferPackets the absence of a backlog, which a
// plain 0 could not be told from.
constexpr u32 kNoSeq = 0xFFFFFFFF;
// A shorter distance between the two subscribe stamps is left inside the watch delay.
constexpr u32 kMinSubscribeDeltaMs = 500;
constexpr u32 kMaxRecvJitterMs = 4999;
// Length of the window behind the recent capture-to-render average that goes to the app's delay
// board.
constexpr u32 kCapToRenderWindowMs = 100;
// A publisher status older than this no longer counts as good.
constexpr u32 kPublisherSilentMs = 8000;
constexpr u32 kMinGoodPublishRate = 80;
constexpr u32 kStallMs = 1500;

enum McsKey : u32 { kMcsStart = 1, kMcsEnd = 2, kMcsIsSpeaker = 5 };

}  // namespace

// The last published delay would otherwise stay on the board after the stream is gone. The app is
// held by reference and must outlive this object.
VideoPlayStatics::~VideoPlayStatics() {
    m_app.getVideoDelays().publish(m_streamId, 0);
}

VideoPlayStatics::VideoPlayStatics(VideoAppManager& app, u64 speakerUid, u64 streamId)
    : m_app(app), m_speakerUid(speakerUid), m_streamId(streamId) {
    // One reading serves all stamps. The wait for the first picture thus counts from construction
    // until setSubscribeStamp gives another start, and getLastRawStamp has a usable value before a
    // frame arrives.
    const u32 now = host::tickCount();
    m_subscribeStamp = now;
    m_period.firstSubscribeStamp = now;
    m_lastRawStamp = now;
    m_capToRenderWindowStart = now;
}

void VideoPlayStatics::reset() {
    // resetPeriod takes the lock itself, so it has to finish before this method locks. The
    // subscribe stamps, the first-play stamp, the frame rate and the untaken frame counts survive
    // both steps.
    resetPeriod(/*fiveMinutes=*/true);
    const std::lock_guard lock(m_lock);
    m_capToPlayRecords.clear();
    m_appSubscribed = false;
    m_decodeFailFrames = 0;
    m_publisher = {};
    m_notifyPeriod = {};
}

void VideoPlayStatics::resetPeriod(bool fiveMinutes) {
    const std::lock_guard lock(m_lock);
    m_period = {};
    // The old end becomes the new start, so the next span continues where this one stopped.
    // Clearing both ends would lose the step between the last packet of one period and the first
    // of the next.
    m_seqSpan.first = m_seqSpan.last;
    m_sliceSpan.first = m_sliceSpan.last;
    // The five-minute count spans several shorter periods and is cleared only when the caller ends
    // the long one.
    if (fiveMinutes) {
        m_badFrames5 = 0;
    }
}

void VideoPlayStatics::setAppSubscribed(bool subscribed) {
    const std::lock_guard lock(m_lock);
    m_appSubscribed = subscribed;
}

void VideoPlayStatics::onSubscribeRes(u32 now, u32 firstSeq, u32 lastSeq) {
    const std::lock_guard lock(m_lock);
    // The first answer in a period wins; later ones change neither the stamp nor the backlog.
    if (m_period.subscribeResStamp == 0) {
        m_period.subscribeResStamp = now;
        const bool noBacklog = firstSeq == kNoSeq || lastSeq == kNoSeq;
        // Half the sequence distance is taken as the packet count: 100 to 160 gives 30. If either
        // end is missing, the marker is stored instead.
        m_period.serverBufferPackets = noBacklog ? kNoSeq : (lastSeq - firstSeq) / 2;
    }
}

void VideoPlayStatics::setFirstFrameStampIfSubscribed(u32 stamp) {
    const std::lock_guard lock(m_lock);
    // Needs a subscribe answer in the same period. resetPeriod clears both stamps, so a frame in a
    // later period sets nothing until another answer comes.
    if (m_period.firstFrameStamp == 0 && m_period.subscribeResStamp != 0) {
        m_period.firstFrameStamp = stamp;
    }
}

std::optional<VideoPlayStatics::WatchDelay> VideoPlayStatics::takeWatchDelay(u32 now) {
    const std::lock_guard lock(m_lock);
    if (m_subscribeStamp == 0) {
        return std::nullopt;
    }
    // Taking both stamps out makes the result available once per subscription; the next call
    // returns nothing until setSubscribeStamp is called again.
    const u32 subscribed = std::exchange(m_subscribeStamp, 0);
    const u32 delta = stampSpan(subscribed, std::exchange(m_subscribeStamp2, 0));
    // The part before the request really went out is subtracted only when it is long enough.
    // Subscribed at 1000 and now 3000, a delta of 700 gives 1300, while a delta of 300 leaves
    // 2000. The delta is returned in both cases.
    m_period.watchDelay = now - subscribed - (delta >= kMinSubscribeDeltaMs ? delta : 0);
    if (m_period.watchStamp == 0) {
        m_period.watchStamp = now;
    }
    return WatchDelay{m_period.watchDelay, delta};
}

void VideoPlayStatics::onFirstFramePlayed(u32 stamp, u64 stamp64) {
    // The stamp is not cleared by reset, so the notice stays a single one for the lifetime of this
    // object.
    if (read(m_firstPlayStamp) != 0) {
        return;
    }
    set(m_firstPlayStamp, stamp);
    // When the stream has stage statics, the stamp goes there and the direct report and host event
    // below are skipped.
    if (const auto stages = m_app.getVideoStatics().getVideoStageStatic(m_streamId)) {
        stages->setDecodeFrameStamp(VideoStageStatics::kKeyFrameReceived, stamp64);
        return;
    }
    report(ReportKey::kRecvIFrameStamp, stamp64);
    VideoStageEvent event;
    event.m_stage = VideoStageEvent::kKeyFrameReceived;
    event.m_stamp = stamp64;
    event.m_streamId = m_streamId;
    host::deliver(event);
}

void VideoPlayStatics::setPublisherStatus(u32 now, u32 drops, u32 rate, u32 background) {
    const std::lock_guard lock(m_lock);
    // The values are matched by position, so their order must follow the fields of
    // PublisherStatus.
    m_publisher = {now, drops, rate, background};
}

bool VideoPlayStatics::isPublisherGood(u32 now) const {
    const std::lock_guard lock(m_lock);
    // All four conditions must hold. A status exactly 8000 ms old still passes, as does a rate of
    // exactly 80; a single dropped frame fails.
    return stampSpan(m_publisher.stamp, now) <= kPublisherSilentMs && m_publisher.drops == 0 &&
           m_publisher.rate >= kMinGoodPublishRate && m_publisher.background == 0;
}

void VideoPlayStatics::onSeqRange(u32 seq) {
    const std::lock_guard lock(m_lock);
    // Zero means that no span has begun. The packet that opens the span sets both ends but is not
    // counted; only packets newer than the start are.
    if (m_seqSpan.first == 0) {
        m_seqSpan = {seq, seq};
    } else if (!seqNotOlder(m_seqSpan.first, seq)) {
        ++m_period.packetsInSpan;
        advanceTo(m_seqSpan.last, seq);
    }
}

void VideoPlayStatics::onSeqRange64(u64 sliceSeq) {
    const std::lock_guard lock(m_lock);
    if (m_sliceSpan.first == 0) {
        m_sliceSpan = {sliceSeq, sliceSeq};
    } else if (sliceSeq > m_sliceSpan.first) {
        // Late packets inside the span count but do not move its end. After a start at 100,
        // arrivals of 104 and 102 give a count of 2 and an end of 104, which is reported as a span
        // of (104 - 100) / 2 = 2. A repeated number is counted again.
        ++m_period.packetsInSpan;
        m_sliceSpan.last = std::max(m_sliceSpan.last, sliceSeq);
    }
}

void VideoPlayStatics::addRecvJitter(u32 jitter) {
    // Zero and values of 5000 ms or more are dropped, so they do not pull the average.
    if (jitter != 0 && jitter <= kMaxRecvJitterMs) {
        addDelay(m_period.recvJitter, jitter);
    }
}

void VideoPlayStatics::addP2pRtt(u64 peer, u32 rtt) {
    const std::lock_guard lock(m_lock);
    // try_emplace stores the value for a new peer and otherwise yields the one already there.
    // Samples of 80, 60 and 90 from one peer leave 60.
    u32& lowest = m_period.p2pRtts.try_emplace(peer, rtt).first->second;
    if (seqNewer(lowest, rtt)) {
        lowest = rtt;
    }
}

u32 VideoPlayStatics::getAverageP2pRtt() const {
    const std::lock_guard lock(m_lock);
    ValueAccumulator rtts;
    // Each peer adds one sample, its lowest, so a peer that was measured often weighs no more than
    // the others.
    for (const auto& [peer, rtt] : m_period.p2pRtts) {
        rtts.add(rtt);
    }
    return rtts.average();
}

void VideoPlayStatics::setFrameSeen(bool isKeyFrame) {
    const std::lock_guard lock(m_lock);
    m_period.frameSeen = true;
    // Stays set once a key frame was seen; later frames of other kinds do not clear it until the
    // period ends.
    m_period.keyFrameSeen |= isKeyFrame;
}

void VideoPlayStatics::addRecvRawFrame(bool isBFrame, u32 now) {
    report(ReportKey::kVideoRecvFrames);
    if (isBFrame) {
        report(ReportKey::kVideoRecvBFrames);
    }
    const std::lock_guard lock(m_lock);
    ++m_period.rawFrames;
    ++m_frameCounts.received;
    m_period.rawBFrames += isBFrame ? 1 : 0;
    m_lastRawStamp = now;
}

void VideoPlayStatics::addPendingFrame() {
    report(ReportKey::kVideoPendingFrames);
    add(m_period.pendingFrames);
}

void VideoPlayStatics::addReadyFrame() {
    report(ReportKey::kVideoToDecodeFrames);
    add(m_period.readyFrames);
}

void VideoPlayStatics::addDecodedFrame() {
    report(ReportKey::kVideoDecodeFrames);
    const std::lock_guard lock(m_lock);
    ++m_period.decodedFrames;
    ++m_frameCounts.decoded;
}

void VideoPlayStatics::addDecodeFailFrame() {
    report(ReportKey::kVideoDecodeFailFrames);
    // Kept outside the period, so resetPeriod leaves it alone and takeDecodeFailFrames empties it.
    add(m_decodeFailFrames);
}

void VideoPlayStatics::addPlayingFrame() {
    report(ReportKey::kVideoToPlayFrames);
    add(m_period.playingFrames);
}

void VideoPlayStatics::addPlayedFrame() {
    report(ReportKey::kVideoPlayFrames);
    const std::lock_guard lock(m_lock);
    // The same frame goes into three counters because each is cleared by a different reader: the
    // quality period, the loss notice and takeFrameCounts.
    ++m_period.playedFrames;
    ++m_notifyPeriod.playedFrames;
    ++m_frameCounts.rendered;
}

VideoPlayStatics::FrameCounts VideoPlayStatics::takeFrameCounts() {
    const std::lock_guard lock(m_lock);
    return std::exchange(m_frameCounts, {});
}

void VideoPlayStatics::addLossFrames(u32 count) {
    report(ReportKey::kVideoLossFrames, count);
    const std::lock_guard lock(m_lock);
    // Lost frames are added to the expected ones too, which keeps the lost count from exceeding
    // the expected count.
    m_period.expectedFrames += count;
    m_period.lostFrames += count;
}

void VideoPlayStatics::addDecodeQueueDiscard(bool marked) {
    const std::lock_guard lock(m_lock);
    ++m_period.decodeQueueDiscards;
    m_period.discardFlagged |= marked;
}

void VideoPlayStatics::onBadFrame(u32 frameId, u32 code, u32 duration) {
    report(ReportKey::kBadQualityReason, code);
    const std::lock_guard lock(m_lock);
    ++m_period.badFrames;
    ++m_badFrames5;
    // The quality report gets the code of the latest bad frame, while the loss notice below gets
    // that of the longest one. Durations of 300, 900 and 500 leave the second code there; on a tie
    // the earlier frame stays. A frame id reported twice counts twice but is in the set once.
    m_period.badQualityCode = code;
    m_period.badFrameIds.insert(frameId);
    if (duration > m_notifyPeriod.worstBadDuration) {
        m_notifyPeriod.worstBadCode = code;
        m_notifyPeriod.worstBadDuration = duration;
    }
}

void VideoPlayStatics::addGapFrameId(u32 frameId) {
    const std::lock_guard lock(m_lock);
    m_period.gapFrameIds.insert(frameId);
}

void VideoPlayStatics::incRenderBadFrame() {
    report(ReportKey::kBadQualityCount);
    add(m_period.renderBadFrames);
}

void VideoPlayStatics::addRecvToRenderDelay(u32 delay) {
    // Two averages of the same samples: the first ends with the quality period, the second with
    // each takePlayDelay.
    addDelay(m_period.recvToRender, delay);
    addDelay(m_playDelay, delay);
}

u32 VideoPlayStatics::takePlayDelay() {
    const std::lock_guard lock(m_lock);
    return std::exchange(m_playDelay, {}).average();
}

void VideoPlayStatics::addCapToRenderDelay(u32 offset) {
    const u32 now = host::lastTickCount();
    u32 recent = 0;
    {
        const std::lock_guard lock(m_lock);
        m_period.capToRender.add(offset);
        // With a window begun at 1000, samples up to 1099 refresh the recent average. One at 1100
        // is added but leaves that average as it is, and one at 1101 opens a new window and is at
        // first its only sample.
        if (now - m_capToRenderWindowStart > kCapToRenderWindowMs) {
            m_capToRenderWindow.reset();
            m_capToRenderWindowStart = now;
        }
        m_capToRenderWindow.add(offset);
        if (now - m_capToRenderWindowStart < kCapToRenderWindowMs) {
            m_capToRenderRecent = m_capToRenderWindow.average();
        }
        recent = m_capToRenderRecent;
    }
    // Published after the block has released the lock, from a local copy, because this calls into
    // another object.
    m_app.getVideoDelays().publish(m_streamId, recent);
}

u32 VideoPlayStatics::getCapToRenderOffset(u32 audioAverage) const {
    const std::lock_guard lock(m_lock);
    const u32 videoAverage = m_period.capToRender.average();
    // An average of 0 stands for unknown. The subtraction is unsigned: 1300 and 1250 give 50, and
    // an audio average above the video's wraps modulo 2^32.
    return videoAverage != 0 && audioAverage != 0 ? videoAverage - audioAverage : 0;
}

void VideoPlayStatics::putCapToPlayRecord(const CapToPlayRecord& record) {
    const std::lock_guard lock(m_lock);
    // A second record for the same frame replaces the first.
    m_capToPlayRecords[record.frameId] = record;
}

std::map<u32, VideoPlayStatics::CapToPlayRecord> VideoPlayStatics::takeCapToPlayRecords() {
    const std::lock_guard lock(m_lock);
    return std::exchange(m_capToPlayRecords, {});
}

void VideoPlayStatics::assembleViewerQualityStatics(bool fiveMinutes, Metrics& primary,
                                                    Metrics& secondary) const {
    // These lookups, and getAverageP2pRtt, which locks by itself, come before the lock is taken
    // below.
    const u32 kind = m_app.getAppIdInfo().getStreamType(m_streamId);
    const bool bySlices = kind == StreamKind::kP2P || kind == StreamKind::kP2PFlac;
    primary[ViewerPrimary::kLoginMode] = VXUserInfo::instance()->getLoginMode();
    secondary[ViewerSecondary::kP2pRtt] = getAverageP2pRtt();

    const std::lock_guard lock(m_lock);
    fillFrameMetrics(primary);
    // Without the flag the key is left out of the map rather than set to 0.
    if (fiveMinutes) {
        primary[ViewerPrimary::kBadFrames5Min] = m_badFrames5;
    }
    fillDelayMetrics(secondary);
    // Streams of the two P2P kinds are measured by their 64-bit slice numbers, the others by
    // packet numbers. Both are halved, as in the backlog count.
    secondary[ViewerSecondary::kSeqSpan] =
        bySlices ? static_cast<u32>((m_sliceSpan.last - m_sliceSpan.first) / 2)
                 : (m_seqSpan.last - m_seqSpan.first) / 2;
}

// Reads the period without locking; the caller must hold the lock. The same goes for
// fillDelayMetrics.
void VideoPlayStatics::fillFrameMetrics(Metrics& primary) const {
    using Key = ViewerPrimary;
    const Period& period = m_period;
    primary[Key::kPacketBytes] = period.packetBytes;
    primary[Key::kFrameRate] = m_frameRate;
    primary[Key::kExpectedFrames] = period.expectedFrames;
    primary[Key::kReceivedFrames] = period.rawFrames;
    // In thousandths: 3 B-frames among 60 received frames give 50.
    primary[Key::kBFramesPerMille] = mulDiv(period.rawBFrames, 1000, period.rawFrames);
    primary[Key::kPendingFrames] = period.pendingFrames;
    primary[Key::kMaxPendingFrames] = period.holderListMax;
    primary[Key::kToDecodeFrames] = period.readyFrames;
    primary[Key::kDecodedFrames] = period.decodedFrames;
    primary[Key::kDecodeTime] = period.decodeTime.average();
    primary[Key::kToRenderFrames] = period.playingFrames;
    primary[Key::kRenderedFrames] = period.playedFrames;
    primary[Key::kPicturesAdded] = period.picturesAdded;

    primary[Key::kLostFrames] = period.lostFrames;
    primary[Key::kLostBeforeBuffer] = 0;
    primary[Key::kRefusedFrames] = period.holderRefused;
    primary[Key::kDecodeQueueDiscards] = period.decodeQueueDiscards;
    primary[Key::kDiscardFlagged] = period.discardFlagged;
    primary[Key::kOtherDiscards] = period.otherDiscards;
    primary[Key::kNetFrameErrors] = period.netFrameErrors;
    primary[Key::kSliceTimeouts] = period.sliceTimeouts;
    primary[Key::kSliceRequests] = period.sliceRequests;

    primary[Key::kBadFrames] = period.badFrames;
    primary[Key::kBadQualityCode] = period.badQualityCode;
    primary[Key::kRenderBadFrames] = period.renderBadFrames;
    primary[Key::kRenderStall] = period.renderStall;
    primary[Key::kCaptureStampErrors] = period.captureStampErrors;
    primary[Key::kAvSyncIncreases] = period.avSyncIncreases;
}

void VideoPlayStatics::fillDelayMetrics(Metrics& secondary) const {
    using Key = ViewerSecondary;
    const Period& period = m_period;
    secondary[Key::kPacketsInSpan] = period.packetsInSpan;
    secondary[Key::kResends] = period.resendAccounted;
    secondary[Key::kMultiResendRequests] = period.multiResendRequests;
    secondary[Key::kMultiResendRequests2] = period.multiResendRequests2;
    secondary[Key::kDecodeRequireResends] = period.decodeRequireResends;
    secondary[Key::kResendFailReason] = period.resendFailReason;
    secondary[Key::kLatePackets] = 0;
    secondary[Key::kLossReason] = period.lossReason;
    secondary[Key::kLossForServer] = period.lossForServer;

    const u32 playDelay = period.recvToRender.average();
    const u32 totalDelay = period.totalDelay.average();
    secondary[Key::kPlayDelay] = playDelay;
    // Without a measured total, the delay from receipt to rendering takes its place, so the two
    // keys can be equal.
    secondary[Key::kTotalDelay] = totalDelay != 0 ? totalDelay : playDelay;
    secondary[Key::kTimeSyncDelay] = period.timeSyncDelay.average();
    secondary[Key::kRecvJitter] = period.recvJitter.average();
    secondary[Key::kMaxPlayGap] = period.maxPlayGap;
    secondary[Key::kMaxPendingToRender] = period.maxPendingToRender;

    secondary[Key::kWatchDelay] = period.watchDelay;
    secondary[Key::kServerBufferPackets] = period.serverBufferPackets;
    // This span and the next two follow each other: request to answer, answer to first frame,
    // first frame to watching. Stamps of 1000, 1200, 1500 and 1600 give 200, 300 and 100.
    secondary[Key::kSubscribeDelay] =
        stampSpan(period.firstSubscribeStamp, period.subscribeResStamp);
    secondary[Key::kKeyFrameDelay] = stampSpan(period.subscribeResStamp, period.firstFrameStamp);
    secondary[Key::kFastPlayDelay] = stampSpan(period.firstFrameStamp, period.watchStamp);
}

VideoPlayStatics::Progress VideoPlayStatics::getProgress() const {
    const std::lock_guard lock(m_lock);
    // Filled by position, so the order must match the fields of Progress.
    return {m_appSubscribed,       m_period.recvData != 0, m_period.frameSeen,
            m_period.keyFrameSeen, m_period.rawFrames,     m_period.readyFrames};
}

std::set<u32> VideoPlayStatics::copyBadFrameIds() const {
    const std::lock_guard lock(m_lock);
    return m_period.badFrameIds;
}

std::set<u32> VideoPlayStatics::copyGapFrameIds() const {
    const std::lock_guard lock(m_lock);
    return m_period.gapFrameIds;
}

VideoPlayStatics::LossNotify VideoPlayStatics::getLossNotify5s(bool ownNetworkGood,
                                                               bool publisherGood) {
    std::unique_lock lock(m_lock);
    // Taking the values starts the next notice period in the same step, so no played or bad frame
    // is lost between reading and clearing. The publisher status is copied for the log line only;
    // the verdict uses the caller's publisherGood.
    const NotifyPeriod period = std::exchange(m_notifyPeriod, {});
    const PublisherStatus publisher = m_publisher;
    lock.unlock();

    // The viewer's own network is blamed first, even if the publisher is doing badly too.
    const LossNotify byLinks = !ownNetworkGood ? kOwnNetwork
                               : publisherGood ? kElsewhere
                                               : kPublisher;
    LossNotify result = kNoStall;
    // With no frame played, the links decide and the bad-frame code is ignored. Otherwise a worst
    // duration of 1400 is no stall, and 1600 blames the discards if the code names them, or else
    // the links.
    if (period.playedFrames == 0) {
        result = byLinks;
    } else if (period.worstBadDuration >= kStallMs) {
        const bool byDiscard = period.worstBadCode == kSceneSkippedByDiscard ||
                               period.worstBadCode == kSceneLowRateByDiscard;
        result = byDiscard ? kDiscards : byLinks;
    }
    logMessage(kLogInfo,
               "%s getLossNotify5s streamId %llu render %u quality %u noInterval %u myNetStatus %u "
               "publishser stauts %u stamp %u drop %u rate %u background %u lossNotify %u",
               LogTag::kVideoStatics, m_streamId, period.playedFrames, period.worstBadCode,
               period.worstBadDuration, ownNetworkGood, publisherGood, publisher.stamp,
               publisher.drops, publisher.rate, publisher.background, result);
    return result;
}

void VideoPlayStatics::fillMcsStatics(Metrics& item) {
    const u32 start = read(m_mcsStart);
    const u32 end = host::callback().getUnixSeconds();
    item[kMcsIsSpeaker] = 0;
    item[kMcsStart] = start;
    item[kMcsEnd] = end;
    logMessage(kLogInfo, "%s %llu assemble viewer mcs statics info, start %u end %u time %u",
               LogTag::kVideoStatics, m_speakerUid, start, end, end - start);
    set(m_mcsStart, end);
}

void VideoPlayStatics::report(ReportKey key, u64 value) const {
    // Reaches the manager through a singleton and must be called without the lock held, which is
    // why the counting methods report first.
    MediaManager::instance()->getReportCallbackManager()->addReportData(m_streamId, key, value);
}

}  // namespace VXMediaTrans
