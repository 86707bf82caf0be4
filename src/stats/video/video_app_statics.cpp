/*
 * Turns the quality report of a stream into statistics for the callbacker and the host, and tells
 * the host of losses. reportFlvFlow gathers viewer figures, host values and the stream's source
 * into one ViewerStatData, and for FLV kinds sends a flow metric as well. reportPublisherStat does
 * the like for a published stream. Apart from that, onTimer runs two loss checks, one for
 * publishing and one for watching, each with its own five-second stamp; reset() sets both back to
 * not started.
 */
#include "stats/video/video_app_statics.h"

#include <string_view>

#include <vxmediatrans/events/core.h>
#include <vxmediatrans/events/metrics.h>
#include <vxmediatrans/events/new_report.h>
#include <vxmediatrans/requests/stream.h>

#include "core/config/media_trans_config.h"
#include "core/link_manager.h"
#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/numeric.h"
#include "foundation/sequence.h"
#include "foundation/system/host_switches.h"
#include "foundation/text/bool_text.h"
#include "protocol/messages/quality_reports.h"
#include "stats/report/stat_callbacker.h"
#include "stats/video/stream_description.h"
#include "stats/video/stream_statics.h"
#include "stats/video/video_statics.h"
#include "video/downlink/receiver/video_receiver.h"
#include "video/downlink/stream_manager.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/link/video_link_manager.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kLossCheckMs = 5000;
constexpr u16 kMinCodeRateConfigKey = 98;
constexpr u32 kDefaultMinBitRate = 300000;
// More than this many seconds below the minimum are needed before a publisher counts as suffering.
constexpr u32 kToleratedLowRateSeconds = 2;
constexpr u32 kPoorPublishRate = 70;
constexpr u32 kMaxGoodRttMs = 600;
constexpr u32 kLossNoticeKey = 0;

enum FlowCounterKey : u32 { kSdkRevision = 61, kStreamKind = 64 };

VideoLinkManager& videoLinks() {
    return *LinkManager::instance()->getVideoLinkManager();
}

StatCallbacker& callbacker() {
    return *MediaManager::instance()->getStatCallbacker();
}

/// True once every period. The first call only starts one.
bool isCheckDue(u32& lastCheck, u32 now) {
    // A stamp of 0 means not started, and a stamp ahead of now is no use for measuring; both begin
    // a new period without a check. Calls at 1000, 5999 and 6000 give false, false and true.
    const bool starting = lastCheck == 0 || seqNewer(lastCheck, now);
    if (!starting && now - lastCheck < kLossCheckMs) {
        return false;
    }
    // Stored when a period starts and when one ends, but not while waiting; otherwise frequent
    // calls would push the check off for good.
    lastCheck = now;
    return !starting;
}

void notifyLoss(i32 kind, u64 streamId, u32 value) {
    StatEvent event;
    event.m_kind = kind;
    event.m_uid = VXUserInfo::instance()->getUid();
    event.m_streamId = streamId;
    event.m_stats[kLossNoticeKey] = value;
    host::deliver(event);
}

/// The codec type of a video group is a base for its codec plus the code rate in hundreds.
u32 bitRateOf(const StreamGroupId& groupId) {
    constexpr u32 kAudioBitRate = 128;
    if (groupId.isAudio()) {
        return kAudioBitRate;
    }
    // The higher base holds for 500 to 580 and 4000 to 4200, the lower one for the rest. Type 425
    // gives 25 * 100 = 2500, type 530 gives 30 * 100 = 3000.
    const u32 type = groupId.m_codecType;
    const bool secondCodec = (type >= 500 && type <= 580) || (type >= 4000 && type <= 4200);
    // std::min keeps a type below its base from wrapping: type 300 gives 0.
    return (type - std::min(type, secondCodec ? 500U : 400U)) * 100;
}

/// The host of a CDN address "scheme://host/path", without the user information that may stand
/// before it. An address without "//" is only cut at its first "/".
std::string cdnHostOf(const std::string& cdnUrl) {
    std::string_view host = cdnUrl;
    // An address that begins with "//" is not cut here, nor at its first "/" below, since both
    // finds must lie beyond position 0.
    if (const std::size_t scheme = host.find("//");
        scheme != std::string_view::npos && scheme > 0) {
        host.remove_prefix(scheme + 2);
    }
    if (const std::size_t path = host.find('/'); path != std::string_view::npos && path > 0) {
        host = host.substr(0, path);
    }
    // This has to follow the cut at the path, or an "@" inside the path would be taken for the end
    // of the user information. The last "@" counts, so one within the user information does no
    // harm.
    if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
        host.remove_prefix(at + 1);
    }
    return std::string(host);
}

Metrics makeStreamStats(const PVideoQualityStatistics& report) {
    const auto primary = [&](u32 key) { return valueOr(report.m_body.m_primaryMetrics, key); };
    const auto secondary = [&](u32 key) { return valueOr(report.m_body.m_secondaryMetrics, key); };
    const u32 intervalMs = valueOr(report.m_extMap, ExtMetric::kInterval);
    // Bytes times 8 over milliseconds gives kbit/s: 250000 bytes in 2000 ms are 1000.
    return {
        {ViewerStat::kRecvBitRate, mulDiv(primary(ViewerPrimary::kPacketBytes), 8, intervalMs)},
        {ViewerStat::kReceivedFrames, primary(ViewerPrimary::kReceivedFrames)},
        {ViewerStat::kLostFrames, primary(ViewerPrimary::kLostFrames)},
        {ViewerStat::kDiscardedFrames, primary(ViewerPrimary::kDecodeQueueDiscards)},
        {ViewerStat::kPicturesAdded, primary(ViewerPrimary::kPicturesAdded)},
        {ViewerStat::kWatchDelay, secondary(ViewerSecondary::kWatchDelay)},
        {ViewerStat::kTotalDelay, secondary(ViewerSecondary::kTotalDelay)},
    };
}

}  // namespace

void VideoAppStatics::onTimer(u32 now) {
    // The two checks keep separate stamps, so ending a publication restarts the first without
    // moving the second.
    checkPublisherLossNotify(now);
    checkViewerLossNotify(now);
}

void VideoAppStatics::reset() {
    // With 0 in both, the next timer call only starts the periods, and the first notice can come
    // five seconds later.
    m_lastPublisherLossCheck = 0;
    m_lastViewerLossCheck = 0;
}

void VideoAppStatics::reportFlvFlow(u64 streamId, const PVideoQualityStatistics& report,
                                    const Metrics& hostValues) const {
    const u32 kind = m_app.getAppIdInfo().getStreamType(streamId);
    const StreamSource source = describeSource(m_app, streamId, kind);
    ViewerStatData data;
    data.stats = makeViewerStats(streamId, report);
    // streamStats refers to the entry inside data, so it must not be used once data has been moved
    // to the callbacker.
    Metrics& streamStats = data.streamStats[streamId] = makeStreamStats(report);
    // insert() leaves existing keys alone, so where the host gives a value that was also measured,
    // the measured one stays.
    streamStats.insert(hostValues.begin(), hostValues.end());
    fillStreamDims(streamId, kind, source, data);
    callbacker().updateViewerStat(streamId, std::move(data));

    // The flow metric is for the two FLV kinds alone. It reads from report and source, which are
    // still whole after data has been moved away.
    if (kind == StreamKind::kFlv || kind == StreamKind::kFlac) {
        reportFlowMetric(streamId, kind, source.line,
                         valueOr(report.m_body.m_primaryMetrics, ViewerPrimary::kFlvFlowMetric));
    }
}

Metrics VideoAppStatics::makeViewerStats(u64 streamId,
                                         const PVideoQualityStatistics& report) const {
    using Key = ViewerStat;
    const auto primary = [&](u32 key) { return valueOr(report.m_body.m_primaryMetrics, key); };
    const auto secondary = [&](u32 key) { return valueOr(report.m_body.m_secondaryMetrics, key); };
    const PacketCounts downlink =
        m_app.getVideoStatics().getLinkWindowStatics().getDownlinkCounts();
    // The loss rate is in hundredths of a percent: 3 packets lost of 200 sent give 150. Loss and
    // round trip are those of the link, shared by the streams of the app, while most other values
    // come from this stream's report.
    Metrics stats{
        {Key::kInterval, valueOr(report.m_extMap, ExtMetric::kInterval)},
        {Key::kProxyIp, valueOr(report.m_extMap, ExtMetric::kProxyIp)},
        {Key::kLossRate, mulDiv(downlink.lost(), 10000, downlink.sent)},
        {Key::kRtt, videoLinks().getLinkRtt()},
        {Key::kPublishing, m_app.getVideoStatics().isPublishing(streamId)},
        {Key::kLine, primary(ViewerPrimary::kLine)},
        {Key::kIsP2P, report.m_isP2P},
        {Key::kTheoryP2p, MediaTransConfig::instance()->getTheoryP2p()},
        {Key::kSwitchP2p, MediaTransConfig::instance()->getSwitchP2p()},
        {Key::kAllBytes, secondary(ViewerSecondary::kAllBytes)},
        {Key::kProxyBytes, secondary(ViewerSecondary::kProxyBytes)},
        {Key::kBadFrames, primary(ViewerPrimary::kBadFrames)},
        {Key::kBadQualityCode, primary(ViewerPrimary::kBadQualityCode)},
        {Key::kRenderBadFrames, primary(ViewerPrimary::kRenderBadFrames)},
        {Key::kRefusedFrames, primary(ViewerPrimary::kRefusedFrames)},
        {Key::kWatchDelay, secondary(ViewerSecondary::kWatchDelay)},
        {Key::kTotalDelay, secondary(ViewerSecondary::kTotalDelay)},
        {Key::kPlayDelay, secondary(ViewerSecondary::kPlayDelay)},
    };
    // The other values are present in any case. This one is added only if the report carries it,
    // so a reader can tell a five-minute count of 0 from no count.
    if (report.m_body.m_primaryMetrics.contains(ViewerPrimary::kBadFrames5Min)) {
        stats[Key::kBadFrames5Min] = primary(ViewerPrimary::kBadFrames5Min);
    }
    return stats;
}

void VideoAppStatics::fillStreamDims(u64 streamId, u32 kind, const StreamSource& source,
                                     ViewerStatData& data) const {
    const bool bySlices = kind == StreamKind::kP2P || kind == StreamKind::kP2PFlac;
    // A sliced stream without a name or host keeps its descriptive fields empty. The caller goes
    // on all the same and delivers the numbers.
    if (bySlices && (source.name.empty() || source.host.empty())) {
        logMessage(kLogInfo, "VideoAppStatics streamName or host is empty");
        return;
    }
    // A proxy stream has no CDN source, so its name and rate come from the stream group books. A
    // group whose m_appId is 0 is taken as not found, and the fields stay empty.
    if (kind == StreamKind::kProxy) {
        const VxStreamGroupIdBooks& books = m_app.getAppIdInfo().getStreamGroupIdBooks();
        const StreamGroupId groupId = books.getStreamGroupId(streamId, /*video=*/true);
        if (groupId.m_appId != 0) {
            data.streamName = books.getStreamName(streamId);
            data.bitRate = bitRateOf(groupId);
        }
    } else {
        data.streamName = source.name;
        // For sliced streams the source holds a whole CDN address, which is cut to its host; the
        // other kinds pass theirs on unchanged.
        data.host = bySlices ? cdnHostOf(source.host) : source.host;
        data.bitRate = source.codeRate;
        data.streamUrl = source.url;
    }
    logMessage(
        kLogInfo,
        "VideoAppStatics streamId: %llu, streamType %lu, name: %s, host : %s, bitRate :  %u, "
        "streamUrl:  %s",
        streamId, static_cast<unsigned long>(kind), data.streamName.c_str(), data.host.c_str(),
        data.bitRate, data.streamUrl.c_str());
}

void VideoAppStatics::reportFlowMetric(u64 streamId, u32 kind, u32 line, u32 flow) const {
    MetricsEvent metrics;
    metrics.m_appId = VXUserInfo::instance()->getAppId();
    metrics.m_lineId = line;
    metrics.m_streamId = streamId;
    metrics.m_values["video.flv_flow"] = static_cast<i32>(flow);
    // These counters travel only with the MetricsEvent. On the other road the kind and the SDK
    // version are sent as the dimensions "streamType" and "sdkver".
    metrics.m_counters = {{kStreamKind, kind}, {kSdkRevision, VXUserInfo::kTransVersion}};
    // The switch chooses one of two events with the same flow value, so a flow is not delivered
    // twice.
    if (!isHostSwitch407On()) {
        host::deliver(metrics);
        return;
    }

    auto dimensions =
        describeStream(m_app, streamId, "VXMediaTrans::VideoAppStatics::notifyNewReport",
                       /*withCdnIp=*/true);
    // If the stream is no longer watched, nothing is sent for this flow; describeStream has
    // already logged it.
    if (!dimensions) {
        return;
    }
    // Asked for as kFlv whatever the kind is, so that a FLAC stream too gets its host, address and
    // name from the FLV manager.
    const StreamSource source = describeSource(m_app, streamId, StreamKind::kFlv);
    NewReportEvent event;
    event.m_name = "sdk";
    event.m_values = metrics.m_values;
    event.m_dims = std::move(*dimensions);
    event.m_dims["streamType"] = std::to_string(kind);
    event.m_dims["cdndomain"] = source.host;
    event.m_dims["streamurl"] = source.url;
    event.m_dims["stream"] = source.name;
    host::deliver(event);
}

void VideoAppStatics::reportPublisherStat(u64 streamId, IReportedPublisher& publisher,
                                          const PVideoQualityStatistics& report,
                                          Metrics hostValues) const {
    using Key = PublisherStat;
    const Metrics& secondary = report.m_body.m_secondaryMetrics;
    // Assigned, so a send bit rate given by the host is overwritten. The amount is already in
    // bits, hence the factor 1 where the viewer side needs 8.
    hostValues[Key::kSendBitRate] = mulDiv(valueOr(secondary, SenderSecondary::kSentBits), 1,
                                           valueOr(secondary, SenderSecondary::kInterval));
    callbacker().updatePublisherStat(
        {
            {Key::kAppId, m_app.getAppIdInfo().getAppId()},
            {Key::kUploadKilobytes, valueOr(report.m_extMap, ExtMetric::kUploadKilobytes)},
            {Key::kPublishRate,
             valueOr(report.m_body.m_primaryMetrics, SenderPrimary::kPublishRate)},
            {Key::kProxyIp, valueOr(report.m_extMap, ExtMetric::kProxyIp)},
            {Key::kLossPercent, publisher.getReportState().lossPercent},
            {Key::kRtt, videoLinks().getLinkRtt()},
        },
        {{streamId, std::move(hostValues)}});
}

void VideoAppStatics::checkPublisherLossNotify(u32 now) {
    const VxStreamGroupIdBooks& books = m_app.getAppIdInfo().getStreamGroupIdBooks();
    for (const StreamGroupId& groupId : books.getPresenterStreamGroupIds()) {
        const u64 streamId = books.getStreamIdBySgid(groupId, StreamRole::kPresenter);
        // The pointer is used only after isPublishing() has said yes below.
        IReportedPublisher* publisher = m_app.getVideoStatics().findPublisher(streamId);
        if (!m_app.getVideoStatics().isPublishing(streamId)) {
            // Setting the stamp to 0 gives the next publication a full period before its first
            // check, not one that began during the previous one.
            m_lastPublisherLossCheck = 0;
            return;
        }
        if (!isCheckDue(m_lastPublisherLossCheck, now)) {
            return;
        }
        notifyPublisherLoss(streamId, *publisher);
    }
}

void VideoAppStatics::notifyPublisherLoss(u64 streamId, IReportedPublisher& publisher) const {
    VideoRecvStatics& counters = m_app.getVideoStatics().getVideoRecvStatics();
    // Read and then cleared, so the number covers the time since the last notice and old drops do
    // not count again.
    const u32 droppedFrames = counters.getFlowCtrlDrops();
    counters.clearFlowCtrlDrops();

    const u32 configuredKbps =
        m_app.getVideoConfig().getProxyConfig().get(kMinCodeRateConfigKey, 0);
    // The configured minimum is in kbit/s: 200 becomes 200000 bit/s. A key that is absent or 0
    // gives the default of 300000.
    const u32 minBitRate = configuredKbps != 0 ? configuredKbps * 1000 : kDefaultMinBitRate;
    const auto [lowRateSeconds, publishRate] = publisher.takeRateWindow(minBitRate);

    // A low rate alone is not enough; frames must have been dropped or the publish rate be poor.
    // Three low seconds with no drops and a rate of 70 count as suffering, the same with 71 do
    // not, and two low seconds never do.
    const bool suffers = lowRateSeconds > kToleratedLowRateSeconds &&
                         (droppedFrames != 0 || publishRate <= kPoorPublishRate);
    logMessage(kLogInfo,
               "%s %u checkPublisherLossNotify minBitRate %u curBitRate %u underLowRateTime %u "
               "dropFrameCnt %u publishRate %u notify %s",
               LogTag::kVideoUpload, m_app.getAppIdInfo().getAppId(), minBitRate / 1000,
               publisher.getReportState().currentBitRate / 1000, lowRateSeconds, droppedFrames,
               publishRate, boolText(suffers));
    // Sent after each check with 1 or 0, so the host also learns that the trouble has ended.
    notifyLoss(StatEvent::kPublisherLoss, streamId, suffers);
}

void VideoAppStatics::checkViewerLossNotify(u32 now) {
    if (!isCheckDue(m_lastViewerLossCheck, now)) {
        return;
    }
    // Stays empty when no stream is subscribed, and then no notice is sent.
    std::optional<u32> verdict;
    for (StreamManager* stream : m_app.getSubscribeManager().getStreamManagers()) {
        if (!stream->isSubscribed()) {
            continue;
        }
        VideoPlayStatics& play = stream->getPlayout().getStatics().getPlayStatics();
        const VideoLossAnalyzer& losses = stream->getVideoReceiver().getPacketLossAnalysis();
        // The publisher's side is good only if the play statistics and both of the receiver's loss
        // findings agree.
        const bool publisherGood =
            play.isPublisherGood(now) && !losses.isSpeakerLossHuge() && !losses.isSpeakerRttHuge();
        verdict = play.getLossNotify5s(isOwnNetworkGood(now), publisherGood);
        // The first stalled stream settles the verdict and the rest are not asked. If none has
        // stalled, kNoStall is what remains and is sent too.
        if (verdict != VideoPlayStatics::kNoStall) {
            break;
        }
    }
    if (verdict) {
        // The stream id is 0 because the verdict speaks for the viewer and not for one stream.
        notifyLoss(StatEvent::kViewerLoss, 0, *verdict);
    }
}

bool VideoAppStatics::isOwnNetworkGood(u32 now) const {
    const VideoLinkManager& links = videoLinks();
    const VideoLinkWindowStatics& window = m_app.getVideoStatics().getLinkWindowStatics();
    // All of these must hold: a ready TCP or UDP channel, UDP not wholly closed of late, no high
    // downlink loss and a smoothed round trip of at most 600 ms. One failure is enough to make the
    // own network count as not good in the verdict of getLossNotify5s.
    return (links.isAnyChannelReady(Channel::kTcp) || links.isAnyChannelReady(Channel::kUdp)) &&
           !links.areAllUdpClosedRecently(now) && !window.isDownlinkLossHigh() &&
           window.getSmoothedRtt() <= kMaxGoodRttMs;
}

}  // namespace VXMediaTrans
