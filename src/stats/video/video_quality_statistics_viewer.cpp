// The quality reports of watched streams.

#include <vxmediatrans/events/video_quality.h>
#include <vxmediatrans/requests/stream.h>

#include "audio/audio_manager.h"
#include "audio/downlink/playout/audio_decoded_frame_mgr.h"
#include "cdn/flv/flv_manager.h"
#include "cdn/proxy/cdn_proxy_link.h"
#include "core/link_manager.h"
#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/meta_data_handler.h"
#include "core/state/vx_user_info.h"
#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/numeric.h"
#include "foundation/sequence.h"
#include "foundation/system/host_switches.h"
#include "protocol/messages/quality_reports.h"
#include "protocol/wire/packet_writer.h"
#include "stats/report/report_callback_manager.h"
#include "stats/report/statics_via_sig.h"
#include "stats/video/statics_text.h"
#include "stats/video/stream_description.h"
#include "stats/video/stream_statics.h"
#include "stats/video/video_quality_statistics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/stream_manager.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/link/video_link.h"
#include "video/link/video_link_manager.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kVideoStatics;
// Counted in visits to the stream, not in clock time. 300 is a multiple of 20, so every fifteenth
// regular report is also a five-minute one; a pair that didn't divide evenly would make those
// rarer.
constexpr u32 kReportEverySeconds = 20;
constexpr u32 kFiveMinutesSeconds = 300;
// Serves both as the wait after the subscribe answer and as the shortest gap between two checks,
// because checkNoVideoReason moves the stamp it measures from.
constexpr u32 kNoVideoGraceMs = 15000;
constexpr u32 kPublisherAliveMs = 10000;
// The limit is inclusive: two frames are still too few, three are enough.
constexpr u32 kFewFrames = 2;
constexpr u32 kMaxAvSyncDeltaMs = 20000;
constexpr u32 kLastAudioResult = 14;
constexpr u8 kViewerSubType = 1;

bool isSliceKind(u32 kind) {
    return kind == StreamKind::kP2P || kind == StreamKind::kP2PFlac;
}

VideoPlayStatics& playStatics(StreamManager& stream) {
    return stream.getPlayout().getStatics().getPlayStatics();
}

// The three values are signed but stored as u32, so -40 becomes 4294967256. Readers must cast back
// to i32, as computeStreamErrorFlags and sendAvSyncRate do. Only the average is turned into a
// capture-to-render offset; the extremes are stored as they come.
void fillAvSyncDelta(StreamManager& stream, Metrics& primary) {
    AudioDecodedFrameMgr& audio = AudioManager::instance()->getAudioDecodedFrameMgr();
    const u64 streamId = stream.getStreamId();
    primary[ViewerPrimary::kAvSyncDelta] =
        playStatics(stream).getCapToRenderOffset(audio.takeAvSyncAverage(streamId));
    primary[ViewerPrimary::kAudioSyncMax] = static_cast<u32>(audio.takeAvSyncMax(streamId));
    primary[ViewerPrimary::kAudioSyncMin] = static_cast<u32>(audio.takeAvSyncMin(streamId));
}

// Works on the finished body, so the play statistics, the sync delta and the no-video reason must
// be in it already. The rates are in ten-thousandths of the total: with 985 expected, 5 lost, 10
// discarded and 0 for the last count, the total is 1000, the loss rate 50 and the discard rate
// 100.
u32 computeStreamErrorFlags(VideoStreamErrorStatics& errors, const VideoQualityBody& body) {
    const auto primary = [&](u32 key) { return valueOr(body.m_primaryMetrics, key); };
    const u32 lost = primary(ViewerPrimary::kLostFrames);
    const u32 discarded = primary(ViewerPrimary::kDecodeQueueDiscards);
    const u32 renderDiscarded = primary(ViewerPrimary::kPicturesAdded);
    // Widening the first operand makes the whole sum 64-bit, so four large u32 counts can't
    // overflow it.
    const u64 total =
        u64{primary(ViewerPrimary::kExpectedFrames)} + lost + discarded + renderDiscarded;

    errors.checkNoVideo(valueOr(body.m_secondaryMetrics, ViewerSecondary::kNoVideoReason));
    errors.checkFrameLossRate(mulDiv(lost, 10000, total));
    errors.checkFrameDiscardRate(mulDiv(discarded, 10000, total));
    errors.checkRenderDiscardRate(mulDiv(renderDiscarded, 10000, total));
    errors.checkAvSync(static_cast<i32>(primary(ViewerPrimary::kAvSyncDelta)));
    errors.checkNoRenderLong(primary(ViewerPrimary::kRenderStall));
    errors.checkResendCount(valueOr(body.m_secondaryMetrics, ViewerSecondary::kResends));
    errors.checkBadQuality(primary(ViewerPrimary::kBadFrames));
    // The flags are read and the errors reported before they are cleared, so each report starts
    // from a clean set and carries only its own errors.
    const u32 flags = errors.getErrorFlags();
    errors.reportErrors();
    errors.clearErrors();
    return flags;
}

void notifyNoVideo(u64 streamId, u32 reason) {
    logMessage(kLogInfo, "%s notify app no video event streamId:%llu noVideoReason:%u", kTag,
               streamId, reason);
    NoVideoEvent event;
    event.m_streamId = streamId;
    event.m_reason = reason;
    host::deliver(event);
}

// A report that can't be marshalled is logged and dropped, with no second try. The five-minute
// flag in the log is a fixed 1, because the caller comes here only for five-minute reports, which
// include the one at closing.
void sendThroughSignalChannel(const PVideoQualityStatistics& report) {
    std::string packet;
    if (!marshalToString(report, report.kUri, packet)) {
        logMessage(kLogInfo, "%s PVideoQualityStatistics packet to string failed, uri %u", kTag,
                   report.kUri);
        return;
    }
    logMessage(kLogInfo, "%s PVideoQualityStatistics flv to sig, uri %u,uid:%llu,b5MinCycle:%d.",
               kTag, report.kUri, report.m_uid, 1);
    VideoManager::instance()->sendMediaStaticsViaSig(report.kUri, packet);
}

}  // namespace

void VideoQualityStatistics::onSwitchUrl(u32 now, u64 streamId) {
    logMessage(kLogInfo, "%s switch url and sendReceiverQualityStatistics.", kTag);
    VideoRecvStatics& counters = m_app.getVideoStatics().getVideoRecvStatics();
    // Both this period and the next are shorter than usual.
    counters.markUrlSwitched();
    if (StreamManager* stream = m_app.getSubscribeManager().getStreamManager(streamId)) {
        sendReceiverQualityStatistics(*stream, Occasion::kUrlSwitch, now);
    }
    // Marked a second time because the report above ends by resetting the viewer period, while the
    // mark has to hold for the period that starts now. This happens even when the stream was not
    // found.
    counters.markUrlSwitched();
}

// Has to run while the subscribe manager still knows the stream; after that the lookup finds
// nothing and the last period goes unreported.
void VideoQualityStatistics::onCloseStream(u32 now, u64 streamId) {
    if (StreamManager* stream = m_app.getSubscribeManager().getStreamManager(streamId)) {
        sendReceiverQualityStatistics(*stream, Occasion::kClose, now);
    }
}

void VideoQualityStatistics::sendReceiverQualityStatistics(StreamManager& stream, Occasion occasion,
                                                           u32 now) {
    // The count moves on with every call, before the test below, so a report caused by a URL
    // switch also makes the stream one step older. At age 20 a tick reports, at 21 it returns, and
    // a switch or a close reports at whatever age it comes.
    const u32 age = stream.getPlayout().getStatics().incQualityReportCount();
    if (occasion == Occasion::kTick && age % kReportEverySeconds != 0) {
        return;
    }
    const bool closing = occasion == Occasion::kClose;
    // Closing counts as the end of a five-minute period whatever the age, so a stream closed at
    // age 47 still delivers the long-term figures gathered so far.
    const Period period{closing || age % kFiveMinutesSeconds == 0, closing, now};
    const u64 streamId = stream.getStreamId();
    const u32 kind = m_app.getAppIdInfo().getStreamType(streamId);

    Metrics hostValues;
    std::string hostText;
    host::callback().getStreamStatistics(streamId, hostValues, hostText);

    Report report;
    report.m_uid = m_app.getAppIdInfo().getUidByStreamId(streamId);
    report.m_isP2P = isSliceKind(kind);
    report.m_body.m_primaryMetrics[ViewerPrimary::kLine] =
        describeSource(m_app, streamId, kind).line;
    report.m_extMap[ExtMetric::kReserved580] = 0;
    assembleReceiverQualityStatistics(stream, report, period);
    // Reads the sync values and the audio result out of the report, so it can't run before the
    // report is assembled.
    sendAvSyncRate(streamId, report);

    // Proxy streams report to the server every period, FLV streams only with the five-minute
    // figures and over the signal channel. Other kinds send nothing to a server here, but the
    // host's statistics below still get their report.
    if (kind == StreamKind::kProxy) {
        LinkManager::instance()->getVideoLinkManager()->send(report);
    } else if (kind == StreamKind::kFlv && period.fiveMinutes) {
        sendThroughSignalChannel(report);
    }
    m_app.getVideoStatics().getVideoAppStatics().reportFlvFlow(streamId, report, hostValues);
}

void VideoQualityStatistics::assembleReceiverQualityStatistics(StreamManager& stream,
                                                               Report& report, Period period) {
    VideoStatics& hub = m_app.getVideoStatics();
    const u32 p2pSignalBytes = hub.getP2PStatics().takeSignalFlow();
    // Until the subscribe request is answered the body holds little more than the line; the
    // extended metrics below are filled either way.
    if (stream.isSubscribeResponded()) {
        fillFlowMetrics(report, p2pSignalBytes);
        fillStreamMetrics(stream, report, period);
        concludeStreamPeriod(stream, report, period.now);
    }
    // Must follow concludeStreamPeriod, which still copies the bad and the gap frame ids of this
    // period from the play statistics.
    playStatics(stream).resetPeriod(period.fiveMinutes);

    Metrics& ext = report.m_extMap;
    assembleViewerExtMap(stream.getStreamId(), ext, period);
    VideoLinkErrorStatics& linkErrors = hub.getLinkErrorStatics();
    // The disconnection times are read back from the map, so it has to be assembled first. The
    // flags that come of them then go into the same map, ahead of the printing.
    linkErrors.onTcpDisconnected(valueOr(ext, ExtMetric::kTcpDisconnectedTime));
    linkErrors.onUdpDisconnected(valueOr(ext, ExtMetric::kUdpDisconnectedTime));
    ext[ExtMetric::kLinkErrorFlags] = linkErrors.getFlags();

    printVideoExtStatics(ext, kViewerSubType);
    if (period.fiveMinutes) {
        printVideoDownlink5Min(ext);
    }
    hub.getVideoRecvStatics().resetViewerPeriod(stream.getStreamId());
}

// The figures are not split by stream. With 100 bytes of proxy signalling, 1000 of proxy video, 50
// of peer signalling, 400 of peer video and 20 counted twice, all video is 1400, the proxy's total
// 1100 and the overall total 1530.
void VideoQualityStatistics::fillFlowMetrics(Report& report, u32 p2pSignalBytes) const {
    const VideoRecvStatics& counters = m_app.getVideoStatics().getVideoRecvStatics();
    const u32 proxySignal = counters.getRecvBytes();
    const u32 proxyVideo = counters.getRecvStreamDataBytes();
    const u32 peerVideo = counters.getRecvP2PStreamDataBytes();
    // The peers' messages that came through the proxy are in both signal counts.
    const u32 countedTwice = counters.getRecvMediaBytes();

    Metrics& primary = report.m_body.m_primaryMetrics;
    primary[ViewerPrimary::kAllVideoBytes] = proxyVideo + peerVideo;
    primary[ViewerPrimary::kProxyVideoBytes] = proxyVideo;
    Metrics& secondary = report.m_body.m_secondaryMetrics;
    secondary[ViewerSecondary::kProxySignalBytes] = proxySignal;
    secondary[ViewerSecondary::kProxyBytes] = proxySignal + proxyVideo;
    secondary[ViewerSecondary::kAllBytes] =
        proxySignal + proxyVideo + p2pSignalBytes + peerVideo - countedTwice;
}

void VideoQualityStatistics::fillStreamMetrics(StreamManager& stream, Report& report,
                                               Period period) const {
    const VXUserInfo& user = *VXUserInfo::instance();
    const MetaDataHandler& metaData = m_app.getMetaDataHandler();
    const u64 streamId = stream.getStreamId();
    const u64 speakerUid = stream.getSpeakerUid();
    report.m_body.m_clientText = user.getAccountText();

    Metrics& primary = report.m_body.m_primaryMetrics;
    primary[ViewerPrimary::kNetState] = user.getNetState();
    primary[ViewerPrimary::kLowLatency] = user.isLowLatency();
    primary[ViewerPrimary::kSpeakerClientType] = metaData.getPublisherClientType(speakerUid);
    Metrics& secondary = report.m_body.m_secondaryMetrics;
    const u32 resolution = metaData.getResolution(speakerUid);
    // The resolution is packed into one number with the width in the upper half: 0x050002D0 is
    // 1280 by 720.
    secondary[ViewerSecondary::kWidth] = resolution >> 16;
    secondary[ViewerSecondary::kHeight] = resolution & 0xffff;
    secondary[ViewerSecondary::kBitRate] = metaData.getBitRate(speakerUid);
    secondary[ViewerSecondary::kDecoderType] =
        stream.getPlayout().getDecoderHandle().getDecoderId();
    // Set ahead of the error flags, which are computed from it, and read again by
    // concludeStreamPeriod to tell the host.
    secondary[ViewerSecondary::kNoVideoReason] = checkNoVideoReason(stream, period.now);

    const bool isFlv = m_app.getAppIdInfo().getStreamType(streamId) == StreamKind::kFlv;
    if (isFlv) {
        FlvManager& flv = *MediaManager::instance()->getFlvManager();
        flv.fillFlvStatics(streamId, primary, secondary);
        // The link figures are reset once they are in the report, so the next one covers only its
        // own period.
        flv.resetLinkStatics(streamId);
        logMessage(kLogInfo, "%s PVideoQualityStatistics isFlv = true.uid:%llu, streamid:%llu",
                   kTag, speakerUid, streamId);
    }
    playStatics(stream).assembleViewerQualityStatics(period.fiveMinutes, primary, secondary);
    fillAvSyncDelta(stream, primary);
    // Comes after the play statistics and the sync delta because it reads both from the body.
    // Filling either of them later would leave its errors out of the flags.
    primary[ViewerPrimary::kStreamErrorFlags] =
        computeStreamErrorFlags(stream.getPlayout().getStatics().getErrorStatics(), report.m_body);
    printVideoDownlinkStatics(
        {streamId, speakerUid, stream.getPublisherId(), report.m_isP2P, isFlv}, primary, secondary);
}

// Tells the host what went wrong, and carries the losses over into the five-minute figures.
void VideoQualityStatistics::concludeStreamPeriod(StreamManager& stream, const Report& report,
                                                  u32 now) const {
    const Metrics& primary = report.m_body.m_primaryMetrics;
    const Metrics& secondary = report.m_body.m_secondaryMetrics;
    const std::set<u32> badFrameIds = playStatics(stream).copyBadFrameIds();
    const std::set<u32> lateFrameIds = playStatics(stream).copyGapFrameIds();
    const CdnProxyLink* cdnLink =
        LinkManager::instance()->getVideoLinkManager()->getCdnLinkManager().findCdnProxyLink(
            stream.getStreamId());
    // A round trip of 0 also stands for a stream that has no CDN proxy link.
    const u32 cdnRttMs = cdnLink != nullptr ? cdnLink->getPingRttAverage(Channel::kTcp, now) : 0;
    stream.getPlayout().getStatics().getDiscontinuityAnalyzer().AnalyzeDiscontinuityAndReport(
        {primary, badFrameIds, lateFrameIds, now, cdnRttMs, stream.getNotifyValue(),
         stream.getNotifyKind()});
    if (const u32 reason = valueOr(secondary, ViewerSecondary::kNoVideoReason)) {
        notifyNoVideo(stream.getStreamId(), reason);
    }

    // These sums are added before assembleViewerExtMap calls fillViewerMetrics on the same
    // counters, so a five-minute report already includes the twenty seconds that end with it.
    VideoRecvStatics& counters = m_app.getVideoStatics().getVideoRecvStatics();
    counters.addLostFrames(valueOr(primary, ViewerPrimary::kLostFrames));
    counters.addDiscardedFrames(valueOr(primary, ViewerPrimary::kDecodeQueueDiscards));
    counters.addPicAddedCount(valueOr(primary, ViewerPrimary::kPicturesAdded));
    counters.setLossReasonIfUnset(valueOr(secondary, ViewerSecondary::kLossReason));
}

// Returns 0 when it is too early to judge as well as when a picture was drawn, so 0 alone doesn't
// prove that video is showing. With the stamp at 50000, a call at 64000 is too early and one at
// 65000 goes on.
u32 VideoQualityStatistics::checkNoVideoReason(StreamManager& stream, u32 now) const {
    VideoPlayStatics& play = playStatics(stream);
    if (!seqNotOlder(now, play.getLastSubscribeResStamp() + kNoVideoGraceMs)) {
        return 0;
    }
    // Moved even when the outcome is good, so the next verdict needs another full grace time. A
    // report that follows sooner, as after a URL switch, gets 0.
    play.setLastSubscribeResStamp(now);
    const VideoRecvStatics& counters = m_app.getVideoStatics().getVideoRecvStatics();
    if (counters.hasDrawn(stream.getStreamId())) {
        return 0;
    }

    const u32 aliveTime = m_app.getMetaDataHandler().getAliveTime(stream.getSpeakerUid());
    const VideoPlayStatics::Progress progress = play.getProgress();
    // Ordered along the path from the publisher to the screen, and the first entry that applies
    // wins. A stream with data and frames but no key frame gets kNoKeyFrame, even if it also has
    // too few raw frames. A new reason belongs at its own stage, or it will hide those behind it.
    // All conditions are evaluated while the array is built, so none may have side effects.
    const std::pair<bool, u32> reasons[] = {
        {aliveTime == kMetaDataUnset || seqNotOlder(now, aliveTime + kPublisherAliveMs),
         NoVideoEvent::kPublisherGone},
        {!progress.appSubscribed, NoVideoEvent::kNotSubscribed},
        {!progress.recvData, NoVideoEvent::kNoData},
        {!progress.frameSeen, NoVideoEvent::kNoFrame},
        {!progress.keyFrameSeen, NoVideoEvent::kNoKeyFrame},
        {progress.rawFrames <= kFewFrames, NoVideoEvent::kTooFewFrames},
        {VXUserInfo::instance()->isAppBackground(), NoVideoEvent::kInBackground},
        {progress.readyFrames <= kFewFrames, NoVideoEvent::kTooFewToDecoder},
        {!counters.hasPicAdded(stream.getStreamId()), NoVideoEvent::kNotAddedToRender},
    };
    for (const auto& [applies, reason] : reasons) {
        if (applies) {
            return reason;
        }
    }
    // Each stage up to the renderer was passed, yet hasDrawn was false above.
    return NoVideoEvent::kNotDrawn;
}

void VideoQualityStatistics::assembleViewerExtMap(u64 streamId, Metrics& ext, Period period) const {
    VideoStatics& hub = m_app.getVideoStatics();
    VideoRecvStatics& counters = hub.getVideoRecvStatics();
    // With no video link the proxy and link keys stay out of the map, and the rest of the report
    // is still filled.
    if (VideoLink* link = LinkManager::instance()->getVideoLinkManager()->getFirstVideoLink()) {
        fillProxyMetrics(ext, link->getCurAddr());
        link->fillLinkStatics(ext);
    } else {
        logMessage(kLogInfo, "assembleViewerExtMap pVideoLink == NULL");
    }
    if (!m_app.getVideoStatics().isPublishing(streamId)) {
        fillPureViewerMetrics(ext);
    }
    fillCommonExtMetrics(ext);
    ext[ExtMetric::kHardwareDecoderCrashed] = host::settings().hasHardwareDecoderCrashed();

    // Kept in a local because the average is reset at once, while both the report and the callback
    // manager need the same value.
    const u32 lossRate = hub.getLinkStatics().getDownlinkLossAverage();
    hub.getLinkStatics().resetDownlinkLossAverage();
    ext[ExtMetric::kDownlinkLossRate] = lossRate;
    MediaManager::instance()->getReportCallbackManager()->addReportData(
        streamId, ReportKey::kLinkDownLossRate, lossRate);

    const u32 resendPeak = m_app.getSubscribeManager().getDownlinkResendLimit().takePeakCount();
    ext[ExtMetric::kResendPeak] = resendPeak;
    // The maximum is raised before fillViewerMetrics runs, so this period's own peak can count in
    // the figures it writes.
    counters.updateMaxResendPeak(resendPeak);
    counters.fillViewerMetrics(ext, period.fiveMinutes, period.closing, period.now);
}

void VideoQualityStatistics::fillPureViewerMetrics(Metrics& ext) const {
    const VideoRecvStatics& counters = m_app.getVideoStatics().getVideoRecvStatics();
    const u64 hostTag = host::callback().getReportTag();
    counters.fillLinkStageMetrics(ext);
    ext[ExtMetric::kSubscribed] = counters.getSubscribedFlag();
    ext[ExtMetric::kSdkVersion] = VXUserInfo::instance()->getSdkVersion();
    ext[ExtMetric::kSdkRevision] = VXUserInfo::kTransVersion;
    ext[ExtMetric::kPlatform] = getPlatformType();
    // The 64-bit tag is split over two values: 0x0000000500000007 gives 7 as the low and 5 as the
    // high part. A reader needs both to put it together again.
    ext[ExtMetric::kHostTagLow] = static_cast<u32>(hostTag);
    ext[ExtMetric::kHostTagHigh] = static_cast<u32>(hostTag >> 32);
}

void VideoQualityStatistics::sendAvSyncRate(u64 streamId, const Report& report) {
    const auto delta = [&](u32 key) {
        return static_cast<i32>(valueOr(report.m_body.m_primaryMetrics, key));
    };
    const i32 average = delta(ViewerPrimary::kAvSyncDelta);
    const i32 max = delta(ViewerPrimary::kAudioSyncMax);
    const i32 min = delta(ViewerPrimary::kAudioSyncMin);
    // Widened first because the lowest i32 has no positive counterpart in 32 bits.
    const auto magnitude = static_cast<u64>(std::abs(i64{average}));
    // The exchange stands first so that it runs on every call and clears the flag. The flag
    // belongs to the object and not to a stream, so only the first call is skipped, whichever
    // stream it is for. Three zeros count as no measurement, and an average beyond 20 seconds is
    // dropped; exactly 20000 ms still passes.
    if (std::exchange(m_skipNextAvSync, false) || (average == 0 && max == 0 && min == 0) ||
        magnitude > kMaxAvSyncDeltaMs) {
        return;
    }
    const u32 diagnosis = valueOr(report.m_extMap, ExtMetric::kAudioResult);
    // A diagnosis above the last known result is sent as 0, so 14 stays 14 and 15 becomes 0.
    const u32 result = diagnosis <= kLastAudioResult ? diagnosis : 0;
    logMessage(kLogInfo, "%s avsyncDelta:average,max,min,squre:%d,%d,%d,%llu,audioResult:%d,%u",
               kTag, average, max, min, magnitude, static_cast<i32>(result),
               StaticsViaSig::scoreAudioDiagnosis(result));

    const StreamSource source =
        describeSource(m_app, streamId, m_app.getAppIdInfo().getStreamType(streamId));
    StaticsViaSigItem item;
    item.m_name = "video.video_av_sync_rate";
    // The sign travels apart from the size: an average of -40 ms sets the flag and gives a value
    // of 4000.
    item.m_flag = average < 0;
    item.m_time = host::tickCount();
    item.m_value = magnitude * 100;
    item.m_dims = {{"anchorUid", std::to_string(report.m_uid)},
                   {"line", std::to_string(source.line)},
                   {"codeRate", std::to_string(source.codeRate)}};
    StaticsViaSig::sendMetric(std::move(item));
}

void VideoQualityStatistics::passViewerMcs(bool cyclic, u32 now) {
    const bool starting = cyclic && m_lastViewerMcsTime == 0;
    // Returns without touching the clock, so the minute goes on counting. In each other case the
    // clock is set below, and an uncycled call therefore starts a new minute too.
    if (VXTransMod::isQVSMode() && cyclic && !starting && !isMcsDue(m_lastViewerMcsTime, now)) {
        return;
    }
    m_lastViewerMcsTime = now;
    if (!VXTransMod::isQVSMode() || starting) {
        return;
    }
    // The subscript creates an entry only for a stream whose subscribe request was answered, so an
    // empty map means that there was none. Nothing is logged then, but the minute has been used up
    // all the same.
    std::map<u64, Metrics> items;
    for (StreamManager* stream : m_app.getSubscribeManager().getStreamManagers()) {
        if (stream->isSubscribeResponded()) {
            playStatics(*stream).fillMcsStatics(items[stream->getStreamId()]);
        }
    }
    if (!items.empty()) {
        logMessage(kLogInfo, "%s %u %ssend viewer mcs statics", kTag,
                   m_app.getAppIdInfo().getAppId(), cyclic ? "cycle " : "");
    }
}

}  // namespace VXMediaTrans
