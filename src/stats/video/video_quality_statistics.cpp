/*
 * Builds and sends the quality reports of published streams, and fills the proxy, network and
 * system metrics that the reports of watched streams need too. The timer drives it: each tick
 * visits the watched streams, every twentieth starts a round over the published video groups, and
 * both minute clocks are checked. A sender report is gathered from the publisher, the links, the
 * user state and the shared counters, then logged, and is sent only while the stream is
 * publishing. The speaker counters are reset as soon as they have been read, so a report is filled
 * just once per period.
 */
#include "stats/video/video_quality_statistics.h"

#include "audio/audio_manager.h"
#include "audio/audio_stat_holder.h"
#include "audio/downlink/report/audio_statics.h"
#include "core/config/media_trans_config.h"
#include "core/link_manager.h"
#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "core/vx_trans_mod.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/numeric.h"
#include "foundation/system/system_monitor.h"
#include "protocol/messages/quality_reports.h"
#include "stats/video/statics_text.h"
#include "stats/video/video_statics.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/link/video_link_manager.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kSenderReportEveryTicks = 20;
constexpr u32 kMcsPeriodMs = 60000;
constexpr u32 kUnknownArea = 0xffff;

/// How the proxy's area relates to the one that the user was meant to be served from.
enum AreaStatus : u32 {
    kSameArea = 0,
    // Never reaches a report: fillProxyMetrics leaves the key out for this value. The others are
    // written as plain numbers, so they must keep their values.
    kAreaUnknown = 1,
    kNoDestination = 2,
    kNoProxyArea = 3,
    kSameRegion = 4,
    kOtherRegion = 5,
    kAddressChanged = 6,
};

// The order decides. An unknown area wins over a zero one, so destination 0 with proxy 0xffff
// gives kAreaUnknown, and the changed address is looked at only once two known areas differ.
AreaStatus computeAreaTypeStatus(u32 destination, u32 proxy) {
    if (destination == kUnknownArea || proxy == kUnknownArea) {
        return kAreaUnknown;
    }
    if (destination == 0) {
        return kNoDestination;
    }
    if (proxy == 0) {
        return kNoProxyArea;
    }
    if (destination == proxy) {
        return kSameArea;
    }
    if (VXUserInfo::instance()->isVideoWanIpChanged()) {
        return kAddressChanged;
    }
    // Drops the lowest four bits and keeps the next sixteen: areas 0x12345 and 0x12349 both give
    // 0x1234 and so count as the same region.
    const auto region = [](u32 area) { return (area >> 4) & 0xffff; };
    return region(destination) == region(proxy) ? kSameRegion : kOtherRegion;
}

VideoLinkManager& videoLinks() {
    return *LinkManager::instance()->getVideoLinkManager();
}

}  // namespace

void VideoQualityStatistics::onTimer(u32 tick, u32 now) {
    // Every stream is visited on every tick, because the callee counts these visits as the
    // stream's age and decides by that count whether a report is due.
    for (StreamManager* stream : m_app.getSubscribeManager().getStreamManagers()) {
        sendReceiverQualityStatistics(*stream, Occasion::kTick, now);
    }
    if (tick % kSenderReportEveryTicks == 0) {
        sendSenderQualityStatisticsOldBroad(/*leaving=*/false, now);
    }
    passSpeakerMcs(/*cyclic=*/true, now);
    passViewerMcs(/*cyclic=*/true, now);
}

void VideoQualityStatistics::reset() {
    // Zero means that the clock has not started, so the next cyclic pass only notes the time and a
    // full minute goes by before anything is taken.
    m_lastSpeakerMcsTime = 0;
    m_lastViewerMcsTime = 0;
}

// A stream has a group for its video and one for its audio, and the counters allow one report.
void VideoQualityStatistics::sendSenderQualityStatisticsOldBroad(bool leaving, u32 now) {
    for (const StreamGroupId& groupId :
         m_app.getAppIdInfo().getStreamGroupIdBooks().getPresenterStreamGroupIds()) {
        // A failed report ends the whole round, not just this group, so the groups after it get no
        // report until the next round.
        if (groupId.isVideo() && !sendSenderReport(groupId, leaving, now)) {
            return;
        }
    }
}

// Returns false when the stream is not publishing. The figures have been gathered and logged by
// then, but neither the server nor the host's statistics get them.
bool VideoQualityStatistics::sendSenderReport(const StreamGroupId& groupId, bool leaving, u32 now) {
    VideoStatics& hub = m_app.getVideoStatics();
    const u64 streamId = m_app.getAppIdInfo().getStreamGroupIdBooks().getStreamIdBySgid(
        groupId, StreamRole::kPresenter);
    Report report;
    report.m_uid = VXUserInfo::instance()->getUid();
    report.m_sgid = groupId;
    AudioStatics& audio = AudioManager::instance()->getAudioStatHolder().getAudioStatics();
    const u32 sentBytes = audio.takeLinkBytes() + hub.getVideoRecvStatics().takeLinkSentBytes();
    // Audio and video bytes share this figure, in units of 1000 bytes. The division drops the
    // rest, so 1999 bytes are reported as 1.
    report.m_extMap[ExtMetric::kUploadKilobytes] = sentBytes / 1000;

    std::string items;
    IReportedPublisher* publisher = m_app.getVideoStatics().findPublisher(streamId);
    if (publisher != nullptr) {
        assembleSenderQualityStatistics(streamId, *publisher, report, leaving, now);
        items = printVideoUplinkStatics(report.m_body.m_primaryMetrics,
                                        report.m_body.m_secondaryMetrics, report.m_extMap);
    }

    Metrics encoderValues;
    std::string encoderText;
    host::callback().getEncoderStatistics(encoderValues, encoderText);
    logMessage(kLogInfo, "%s encodeData qarno statics %s", LogTag::kVideoStatics,
               encoderText.c_str());
    logMessage(kLogInfo,
               "%s sendSenderQualityStatisticsOldBroad %u old Q ul: myUid %llu, %s sdkRevision %u, "
               "streamId %llu",
               LogTag::kVideoStatics, groupId.m_appId, report.m_uid, items.c_str(),
               VXUserInfo::kTransVersion, streamId);
    if (!m_app.getVideoStatics().isPublishing(streamId)) {
        return false;
    }
    videoLinks().send(report);
    // The encoder values are moved away here, so they can't be used after this call. The log above
    // needs only their text.
    hub.getVideoAppStatics().reportPublisherStat(streamId, *publisher, report,
                                                 std::move(encoderValues));
    return true;
}

void VideoQualityStatistics::assembleSenderQualityStatistics(u64 streamId,
                                                             IReportedPublisher& publisher,
                                                             Report& report, bool leaving,
                                                             u32 now) const {
    const VXUserInfo& user = *VXUserInfo::instance();
    const IReportedPublisher::State state = publisher.getReportState();
    Metrics& ext = report.m_extMap;
    fillProxyMetrics(ext, videoLinks().getConnectAddr());
    fillCommonExtMetrics(ext);
    ext[ExtMetric::kUdpReady] = videoLinks().isAnyChannelReady(Channel::kUdp);
    // A watched stream's report gets these two keys from fillPureViewerMetrics instead.
    if (state.publishing) {
        ext[ExtMetric::kSdkVersion] = user.getSdkVersion();
        ext[ExtMetric::kSdkRevision] = user.getTransVersion();
    }
    report.m_body.m_clientText = user.getAccountText();

    const IReportedPublisher::UploadPeriod upload = publisher.takeUploadPeriod();
    const u32 unacked = upload.unacked;
    const u32 sent = upload.sentPackets;
    Metrics& primary = report.m_body.m_primaryMetrics;
    primary[SenderPrimary::kNetState] = user.getNetState();
    primary[SenderPrimary::kCodeRateChanges] = upload.codeRateChanges;
    primary[SenderPrimary::kCaptureCount] = upload.captureCount;
    primary[SenderPrimary::kCameraSwitches] = upload.cameraSwitches;
    // The share of sent packets that were acknowledged, in percent: 200 sent with 10
    // unacknowledged gives 95. The test in front keeps the division away from zero and the
    // unsigned subtraction from wrapping; both cases report 100.
    primary[SenderPrimary::kPublishRate] =
        sent == 0 || sent < unacked ? 100 : mulDiv(sent - unacked, 100, sent);
    Metrics& secondary = report.m_body.m_secondaryMetrics;
    secondary[SenderSecondary::kUnacked] = unacked;
    secondary[SenderSecondary::kNewUnacked] = upload.newUnacked;
    secondary[SenderSecondary::kWidth] = state.width;
    secondary[SenderSecondary::kHeight] = state.height;

    VideoRecvStatics& counters = m_app.getVideoStatics().getVideoRecvStatics();
    // Reading comes before the reset, as the other order would report an emptied period.
    counters.fillSpeakerMetrics(streamId, primary, secondary, leaving, now);
    counters.resetSpeakerPeriod();
}

void VideoQualityStatistics::fillProxyMetrics(Metrics& ext, const NetAddr& proxy) {
    ext[ExtMetric::kProxyIp] = proxy.m_ip;
    ext[ExtMetric::kVipProxy] = proxy.m_isVipProxy;
    ext[ExtMetric::kProxyArea] = proxy.m_ispInfo;
    ext[ExtMetric::kOriginalArea] = proxy.m_oriUserArea;
    ext[ExtMetric::kDestinationArea] = proxy.m_dstUserArea;
    const AreaStatus status = computeAreaTypeStatus(proxy.m_dstUserArea, proxy.m_ispInfo);
    // An unknown status is left out rather than sent, so a reader of the report has to allow for
    // the missing key.
    if (status != kAreaUnknown) {
        ext[ExtMetric::kAreaStatus] = status;
    }
}

// Shared by both kinds of report, so a key added here shows up in each of them. The link counts
// are those of the whole app, not of one stream.
void VideoQualityStatistics::fillCommonExtMetrics(Metrics& ext) const {
    using Key = ExtMetric;
    ext[Key::kHostWanIp] = VXUserInfo::instance()->getHostWanIp();
    ext[Key::kWanIp] = VXUserInfo::instance()->getWanIp();
    ext[Key::kAppType] = host::settings().getAppType();
    ext[Key::kVipUser] = VXUserInfo::instance()->isLowLatencyService();
    ext[Key::kMediaTransMode] = MediaTransConfig::instance()->getMediaTransMode();
    ext[Key::kLinkMode] = m_app.getVideoConfig().getNonMergeLinkMode();

    const VideoLinkStatics& link = m_app.getVideoStatics().getLinkStatics();
    ext[Key::kUplinkSent] = link.getUplinkCounts().sent;
    ext[Key::kUplinkLost] = link.getUplinkCounts().lost();
    ext[Key::kDownlinkSent] = link.getDownlinkCounts().sent;
    ext[Key::kDownlinkLost] = link.getDownlinkCounts().lost();

    const SystemMonitor& system = *MediaManager::instance()->getSystemMonitor();
    system.getState(ext[Key::kCpuCount], ext[Key::kSystemCpu], ext[Key::kSystemMemory]);
    system.getProcessState(ext[Key::kProcessCpu], ext[Key::kProcessMemory]);
}

bool VideoQualityStatistics::isMcsDue(u32 lastTime, u32 now) {
    // The unsigned difference stays right when the clock wraps: from 0xFFFFF000 to 0xE000 it is
    // 61440 ms, which is due. It needs a `now` that is not behind `lastTime`.
    return now - lastTime >= kMcsPeriodMs;
}

void VideoQualityStatistics::passSpeakerMcs(bool cyclic, u32 now) {
    // Outside QVS mode the clock is moved along on every call, so a later switch to that mode
    // starts with a fresh minute.
    if (!VXTransMod::isQVSMode() || (cyclic && m_lastSpeakerMcsTime == 0)) {
        m_lastSpeakerMcsTime = now;
        return;
    }
    // Decided once before the loop, since the loop itself moves the clock; testing it per group
    // would let only the first video group through.
    const bool due = !cyclic || isMcsDue(m_lastSpeakerMcsTime, now);
    const AppIdInfo& app = m_app.getAppIdInfo();
    const VxStreamGroupIdBooks& books = app.getStreamGroupIdBooks();
    for (const StreamGroupId& groupId : books.getPresenterStreamGroupIds()) {
        const u64 streamId = books.getStreamIdBySgid(groupId, StreamRole::kPresenter);
        IReportedPublisher* publisher = m_app.getVideoStatics().findPublisher(streamId);
        if (!m_app.getVideoStatics().isPublishing(streamId)) {
            // While nothing is published the clock follows the time, so the minute is counted from
            // the start of publishing. The return also passes over the remaining groups.
            m_lastSpeakerMcsTime = now;
            return;
        }
        if (due && groupId.isVideo()) {
            m_lastSpeakerMcsTime = now;
            Metrics item;
            publisher->fillMcsStatics(item);
            logMessage(kLogInfo, "%s %u streamId %llu %ssend speaker mcs statics",
                       LogTag::kVideoStatics, app.getAppId(), streamId, cyclic ? "cycle " : "");
        }
    }
}

}  // namespace VXMediaTrans
