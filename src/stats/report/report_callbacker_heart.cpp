// When heart reports are due, and the dimensions that all reports of a stream share.

#include <utility>

#include <vxmediatrans/events/core.h>

#include "core/config/media_trans_config.h"
#include "core/link_manager.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "stats/report/heart_report.h"
#include "stats/report/report_callbacker.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

// Both periods are compared with m_seconds, so they count onTimer calls, not elapsed ticks.
constexpr u32 kHeartPeriodSeconds = 20;
constexpr u32 kCloudGameHeartPeriodSeconds = 5;

std::string flagText(bool flag) {
    return flag ? "1" : "0";
}

// Lets reportHeart stay one method for all stream kinds: the kind picks the fill method through a
// member pointer, and the name goes to the log line only.
struct HeartKind {
    const char* logName = nullptr;
    void (HeartReport::*fill)() = nullptr;  ///< Null for a stream that sends no heart reports.
};

// The kinds under default, among them kSecondVod, kDialing and kCloudGame, get an empty entry. A
// cloud game has its heart built by reportCloudGameUserHeart5s instead.
HeartKind heartKindOf(StreamType type) {
    switch (type) {
        case StreamType::kFlvLive:
        case StreamType::kFlacLive:
            return {"reportFlvLiveUserHeart20s", &HeartReport::fillFlvLive};
        case StreamType::kP2pLive:
        case StreamType::kP2pFlacLive:
            return {"reportP2pLiveUserHeart20s", &HeartReport::fillP2pLive};
        case StreamType::kP2pSignal:
            return {"reportP2pSignalUserHeart20s", &HeartReport::fillP2pSignal};
        case StreamType::kVod:
            return {"reportVodUserHeart20s", &HeartReport::fillVod};
        case StreamType::kProxyLine:
            return {"reportVxlineUserHeart20s", &HeartReport::fillProxyLine};
        case StreamType::kPublish:
            return {"reportPublishUserHeart20s", &HeartReport::fillPublish};
        default:
            return {};
    }
}

}  // namespace

// The results are string literals, so callers may keep the pointer. A kind that is not listed gets
// the live heart name for both report kinds.
const char* ReportCallbacker::getReportName(ReportKind kind) const {
    constexpr const char* kLiveHeart = "kavro.sdk.live.user.heart20";
    const bool heart = kind == ReportKind::kHeart;
    switch (m_streamType) {
        case StreamType::kFlvLive:
        case StreamType::kFlacLive:
        case StreamType::kP2pLive:
        case StreamType::kP2pFlacLive:
            return heart ? kLiveHeart : "kavro.sdk.live.user.act";
        case StreamType::kP2pSignal:
            return heart ? "kavro.sdk.signal.user.heart20" : "kavro.sdk.signal.user.act";
        case StreamType::kVod:
        case StreamType::kSecondVod:
            return heart ? "kavro.sdk.vod.user.heart20" : "kavro.sdk.vod.user.act";
        case StreamType::kProxyLine:
            return heart ? "kavro.sdk.vxline.user.heart20" : "kavro.sdk.vxline.user.act";
        case StreamType::kPublish:
            return heart ? "kavro.sdk.publish.user.heart20" : "kavro.sdk.publish.user.act";
        case StreamType::kDialing:
            return heart ? kLiveHeart : "kavro.sdk.dialing.user.act";
        case StreamType::kCloudGame:
            return heart ? "kavro.sdk.cloudgame.user.heart5" : kLiveHeart;
        default:
            return kLiveHeart;
    }
}

// The insert keeps an entry that is already there, while the assignments after it overwrite. So a
// stored dimension cannot replace an interval_ts set here, nor can it survive as "platform" or
// "stream_id". The method takes m_dataLock itself, and the mutex is not recursive, so the caller
// must not hold it.
void ReportCallbacker::fillCommonDimensions(u32 intervalMs, HeartType heartType,
                                            Dimensions& dimensions) const {
    // Event reports pass 0 and kNone and get neither entry. An interval of 0 leaves both out of a
    // heart too, for example when the collector ends within the tick of its creation.
    if (intervalMs != 0 && heartType != HeartType::kNone) {
        dimensions["interval_ts"] = std::to_string(intervalMs);
        dimensions["heart_type"] = std::to_string(static_cast<u32>(heartType));
    }
    {
        // The block ends the lock before the user info, the configuration and the host settings
        // are asked.
        const std::lock_guard lock(m_dataLock);
        dimensions.insert(m_data.m_dimensions.begin(), m_data.m_dimensions.end());
    }
    const VXUserInfo& user = *VXUserInfo::instance();
    dimensions["appid"] = std::to_string(user.getAppId());
    dimensions["sdkver"] = std::to_string(user.getSdkVersion());
    dimensions["transver"] = std::to_string(user.getTransVersion());
    dimensions["user_wan_ip"] = user.getUserWanIpText();
    dimensions["platform"] = user.getPlatform();
    dimensions["stream_id"] = std::to_string(m_streamId);
    dimensions["streamtype"] = std::to_string(static_cast<i32>(m_streamType));
    dimensions["version"] = "0.0.0.4";
    dimensions["device"] = "windows";
    dimensions["networktype"] = "wifi";
    fillStreamKindDimensions(dimensions);
}

// Runs last in fillCommonDimensions, so its entries replace stored ones of the same name. Kinds
// under default add nothing.
void ReportCallbacker::fillStreamKindDimensions(Dimensions& dimensions) const {
    const auto fillCdn = [&dimensions](bool isP2p) {
        dimensions["p2p"] = flagText(isP2p);
        dimensions["theoryp2p"] = flagText(MediaTransConfig::instance()->getTheoryP2p());
        dimensions["switchp2p"] = flagText(MediaTransConfig::instance()->getSwitchP2p());
    };
    const auto fillProxyLine = [&dimensions] {
        dimensions["multi_link_up"] = flagText(host::settings().isMultiLinkEnabled());
        const LinkManager* links = LinkManager::instance();
        // Without a link manager the address 0 is converted, so the entry is present in either
        // case.
        dimensions["vp_ip"] =
            ipToString(links == nullptr ? 0 : links->getVideoLinkManager()->getConnectIp());
        dimensions["user_type"] = flagText(VXUserInfo::instance()->getUserType() != 0);
    };

    switch (m_streamType) {
        case StreamType::kFlvLive:
        case StreamType::kFlacLive:
            fillCdn(false);
            break;
        case StreamType::kP2pLive:
        case StreamType::kP2pFlacLive:
            fillCdn(true);
            break;
        case StreamType::kVod:
        case StreamType::kSecondVod:
            dimensions["player_type"] = "vxplayer";
            break;
        case StreamType::kPublish:
            dimensions["publish_type"] = '0';
            fillProxyLine();
            break;
        case StreamType::kProxyLine:
            fillProxyLine();
            break;
        default:
            break;
    }
}

// Without force a heart is due when m_seconds is a multiple of 20. Take a collector created at
// tick 1000: a heart at tick 21000 has interval 20000 and type 1, and ending at 28500 then gives
// 7500 and type 2. Ending at 9000, before any heart, gives 8000 and type 3. The interval comes
// from ticks, so late calls show in it, and the unsigned difference stays right when the tick
// count wraps.
void ReportCallbacker::checkHeartReport(u32 now, bool force) {
    if (!force && m_seconds % kHeartPeriodSeconds != 0) {
        return;
    }
    HeartType heartType = HeartType::kPeriodic;
    if (force) {
        heartType = m_lastHeartTick == m_createTick ? HeartType::kFirstAndLast : HeartType::kLast;
    }
    reportHeart(now - m_lastHeartTick, heartType);
    m_lastHeartTick = now;
}

void ReportCallbacker::reportHeart(u32 intervalMs, HeartType heartType) {
    const HeartKind kind = heartKindOf(m_streamType);
    // Returns before takePeriod, so a kind without heart reports does not have its data reset
    // here.
    if (!kind.fill) {
        return;
    }
    ReportEvent report;
    report.m_name = getReportName(ReportKind::kHeart);
    // The stored dimensions are read before takePeriod resets m_data.
    fillCommonDimensions(intervalMs, heartType, report.m_dimensions);
    logMessage(kLogInfo, "ReportCallbacker::%s, interval = %u, heartType = %u", kind.logName,
               intervalMs, static_cast<u32>(heartType));

    // The period is a copy, so the report is filled without the lock while writers already add to
    // the next period. The report may be moved away only after the fill method has finished with
    // it.
    const ReportData period = takePeriod();
    HeartReport content(m_streamType, period, report);
    (content.*kind.fill)();
    m_pending.add(std::move(report));
}

// Calls 5, 10, 15 and so on send a heart. Unlike checkHeartReport, this passes on neither an
// interval nor a heart type.
void ReportCallbacker::checkCloudGameHeart(u32 now) {
    if (m_seconds % kCloudGameHeartPeriodSeconds == 0) {
        reportCloudGameUserHeart5s();
        m_lastHeartTick = now;
    }
}

// Builds its own small set of dimensions instead of calling fillCommonDimensions, so neither
// stored dimensions nor "stream_id" appear in it. Taking the period resets the data, so each of
// these hearts covers what was collected since the one before.
void ReportCallbacker::reportCloudGameUserHeart5s() {
    ReportEvent report;
    report.m_name = getReportName(ReportKind::kHeart);
    const VXUserInfo& user = *VXUserInfo::instance();
    report.m_dimensions["Appid"] = std::to_string(user.getAppId());
    report.m_dimensions["sdkver"] = std::to_string(user.getSdkVersion());
    report.m_dimensions["uid"] = std::to_string(user.getUid());
    report.m_dimensions["gameid"] = "111";
    report.m_dimensions["platform"] = "win";

    const ReportData period = takePeriod();
    HeartReport(m_streamType, period, report).fillCloudGame();
    m_pending.add(std::move(report));
}

}  // namespace VXMediaTrans
