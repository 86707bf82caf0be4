/*
 * Collects the time stamps of one stream's opening and turns them into reports. Setters on several
 * threads store a stamp through reach(), which also tells the host of the stage and may mark a
 * report as due. The timer callback later copies the stamps under the lock and sends what is due,
 * so describing a stream or sending a packet never happens in a setter. The same callback watches
 * for a picture that fails to come. A stamp of 0 means "not reached" throughout, and the three
 * "reported" flags limit each notice to one per attempt until clear() resets them.
 */
#include "stats/video/video_stage_statics.h"

#include <vxmediatrans/events/core.h>
#include <vxmediatrans/events/video_quality.h>
#include <vxmediatrans/requests/stream.h>

#include "core/config/media_trans_config.h"
#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "foundation/system/host_switches.h"
#include "foundation/text/time_text.h"
#include "protocol/messages/quality_reports.h"
#include "protocol/wire/packet_writer.h"
#include "stats/report/report_callback_manager.h"
#include "stats/video/stream_description.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

constexpr char kTag[] = "[stat_v_Stage]";
// Also bounds the delay of everything the timer sends: a due report or a missed deadline goes out
// up to about 200 ms after it arises.
constexpr u32 kCheckPeriodMs = 200;
constexpr u64 kFirstDeadlineMs = 5000;
constexpr u64 kSecondDeadlineMs = 10000;
constexpr u32 kPictureInTime = 0;
constexpr u32 kPictureMissing = 100;

// Keys of the values given to sendNotify(), where kIsP2P accompanies each of the other three.
enum NoticeKey : u32 {
    kIsP2P = 530,
    kLoadTime = 1032,
    kNoPicture10s = 1033,
    kNoPicture5s = 1034,
};

/// Keys of PVideoStageStatics.
enum StageKey : u32 {
    kUntilResolve = 5,
    kResolve = 6,
    kResolveToConnected = 7,
    kConnectedToRedirect = 8,
    kRedirectToOk = 9,
    kConnectedToOk = 10,
    kOkToKeyFrame = 11,
    kKeyFrameToBuffer = 12,
    kInBuffer = 13,
    kTotal = 29,
    kSampleCount = 30,
    kPlatform = 1020,
    kCdnIp = 1030,
};

// Gives 0 instead of wrapping when a stage was not reached or the stamps are out of order. From
// 1000 to 1250 gives 250, while from 0 to 1250 and from 1250 to 1000 both give 0.
u64 elapsed(u64 from, u64 to) {
    return from != 0 && to > from ? to - from : 0;
}

void report(u64 streamId, ReportKey key, u64 stamp) {
    MediaManager::instance()->getReportCallbackManager()->addReportData(streamId, key, stamp);
}

}  // namespace

VideoStageStatics::VideoStageStatics(VideoAppManager& app, u64 streamId)
    : m_app(app), m_streamId(streamId), m_timer([this] {
          // Due reports go first, so a picture that has come is reported as in time before the
          // deadlines are looked at. If it is rendered between the two calls, checkNoPicture()
          // sees the stamp and leaves the notices to the next tick.
          sendDueReports();
          checkNoPicture();
      }) {
    m_timer.start(kCheckPeriodMs);
}

void VideoStageStatics::clear() {
    // Must come before the stamps are wiped, since a report still due describes the attempt that
    // is ending.
    sendDueReports();
    m_loadTimeReported = false;
    m_noPicture5sReported = false;
    m_noPicture10sReported = false;
    const std::lock_guard lock(m_lock);
    // The fields not named here fall back to their defaults: 0 for stamps and false for the due
    // flags. Clearing `connected` lets setConnectedTime() record the next connection, and clearing
    // `rendered` makes checkNoPicture() watch again.
    m_stamps = {.opened = m_stamps.opened,
                .lineIndex = m_stamps.lineIndex,
                .keyFrameReceived = m_stamps.keyFrameReceived,
                .keyFrameAtDecoder = m_stamps.keyFrameAtDecoder};
}

void VideoStageStatics::stop() {
    // The timer ends first, and the call below then sends what became due since its last tick. A
    // stage reached after this is still stored and told to the host, but no tick is left to send
    // its report.
    m_timer.stop();
    sendDueReports();
}

VideoStageStatics::Stamps VideoStageStatics::snapshot() const {
    const std::lock_guard lock(m_lock);
    return m_stamps;
}

// Stores one stamp, chosen by member pointer, and then tells the host. The lock is released before
// notifyStage(), because the host's handler is foreign code.
void VideoStageStatics::reach(u64 Stamps::*field, u32 stage, u64 stamp) {
    {
        const std::lock_guard lock(m_lock);
        m_stamps.*field = stamp;
        // The flag is set under the same lock as the stamp, so the timer cannot see a report as
        // due without the stamp that caused it. With |= a flag already set survives later stages
        // until sendDueReports() takes it.
        m_stamps.stagesDue |= field == &Stamps::frameLeftBuffer;
        m_stamps.loadTimeDue |= field == &Stamps::rendered;
    }
    notifyStage(stage, stamp);
}

void VideoStageStatics::notifyStage(u32 stage, u64 stamp) const {
    VideoStageEvent event;
    event.m_stage = stage;
    event.m_stamp = stamp;
    event.m_streamId = m_streamId;
    host::deliver(event);
}

void VideoStageStatics::setFlvTime(u64 stamp, u32 lineIndex) {
    {
        const std::lock_guard lock(m_lock);
        m_stamps.lineIndex = lineIndex;
    }
    // From here `opened` is the start for the spans, and for the load time when no UI begin is
    // known.
    reach(&Stamps::opened, VideoStageEvent::kOpened, stamp);
    report(m_streamId, ReportKey::kUiBeginStamp, uiBegin());
    report(m_streamId, ReportKey::kFlvStartStamp, stamp);
    logMessage(kLogInfo, "%s 2 streamID:%llu, setFlvTime is %llu, UIBegin:%llu", kTag, m_streamId,
               stamp, uiBegin());
}

void VideoStageStatics::setCdnParseBeginTime(u64 stamp) {
    reach(&Stamps::resolveBegin, VideoStageEvent::kResolveBegin, stamp);
    report(m_streamId, ReportKey::kDnsStartStamp, stamp);
}

void VideoStageStatics::setCdnParseEndTime(u64 stamp) {
    reach(&Stamps::resolveEnd, VideoStageEvent::kResolveEnd, stamp);
    report(m_streamId, ReportKey::kDnsEndStamp, stamp);
}

void VideoStageStatics::setflvCdnIp(u32 ip) {
    logMessage(kLogInfo, "%s Flv streamid:%llu qualityData setflvCdnIp  #[%s]# ip: %s", kTag,
               m_streamId, timeString().c_str(), ipToBracketString(ip).c_str());
    const std::lock_guard lock(m_lock);
    m_stamps.cdnIp = ip;
}

void VideoStageStatics::setConnectedTime(u64 stamp) {
    // Only the first connection of an attempt counts for the spans; later ones go to the report
    // data alone. With connections at 1000 and 1400, `connected` stays 1000 while both stamps are
    // reported below.
    if (snapshot().connected == 0) {
        reach(&Stamps::connected, VideoStageEvent::kConnected, stamp);
    }
    report(m_streamId, ReportKey::kConnectedStamp, stamp);
}

void VideoStageStatics::setHeaderCompleteTime(u64 stamp) {
    reach(&Stamps::headerComplete, VideoStageEvent::kHeaderComplete, stamp);
    report(m_streamId, ReportKey::kHeaderCompleteStamp, stamp);
}

void VideoStageStatics::logHeader(const char* status, u64 stamp) const {
    if (stamp != 0) {
        logMessage(kLogInfo, "%s Flv streamid:%llu qualityData recv flv header %s #[%s]# now: %llu",
                   kTag, m_streamId, status, timeString().c_str(), stamp);
    }
}

void VideoStageStatics::setFlvHeader200(u64 stamp) {
    logHeader("200", stamp);
    reach(&Stamps::httpOk, VideoStageEvent::kHttpOk, stamp);
}

void VideoStageStatics::setFlvHeader302(u64 stamp) {
    logHeader("302", stamp);
    // Optional stage: without a redirect the stamp stays 0, and both spans that use it come out as
    // 0.
    reach(&Stamps::httpRedirect, VideoStageEvent::kHttpRedirect, stamp);
}

void VideoStageStatics::setDecodeFrameStamp(u32 kind, u64 stamp) {
    if (kind == kKeyFrameReceived) {
        reach(&Stamps::keyFrameReceived, VideoStageEvent::kKeyFrameReceived, stamp);
        report(m_streamId, ReportKey::kRecvIFrameStamp, stamp);
    } else if (kind == kKeyFrameAtDecoder) {
        reach(&Stamps::keyFrameAtDecoder, VideoStageEvent::kKeyFrameAtDecoder, stamp);
        report(m_streamId, ReportKey::kDecoderRecvIFrameStamp, stamp);
    } else {
        // Leaves m_stamps untouched, so such a kind affects none of the reports.
        notifyStage(kind, stamp);
    }
}

void VideoStageStatics::setFirstIFrameInJitterTime(u64 stamp) {
    reach(&Stamps::keyFrameBuffered, VideoStageEvent::kKeyFrameBuffered, stamp);
}

void VideoStageStatics::setFirstFrameOutJitterTime(u64 stamp) {
    // Makes the stage message due; the timer sends it, not this thread.
    reach(&Stamps::frameLeftBuffer, VideoStageEvent::kFrameLeftBuffer, stamp);
}

void VideoStageStatics::setFirstFrameRenderTime(u64 stamp) {
    report(m_streamId, ReportKey::kFirstFrameShownStamp, stamp);
    // Makes the load time due and, as `rendered` is no longer 0, ends the watch in
    // checkNoPicture().
    reach(&Stamps::rendered, VideoStageEvent::kFrameRendered, stamp);
}

void VideoStageStatics::sendDueReports() {
    std::unique_lock lock(m_lock);
    // Copying the stamps and taking the flags is one step under the lock. A stage reached
    // afterwards sets its flag anew and is handled on the next tick, and the reports work on a
    // copy that cannot change under them.
    const Stamps at = m_stamps;
    m_stamps.stagesDue = false;
    m_stamps.loadTimeDue = false;
    // Sending calls into other modules, so the lock must be free by then.
    lock.unlock();

    if (at.stagesDue) {
        sendStageStatics(at);
    }
    if (at.loadTimeDue) {
        // Must run before checkLoadTime(), which sets the UI begin to 0; in the other order this
        // event would lose its base time.
        reportVideoStageLoadTime(at);
        checkLoadTime(at);
    }
}

void VideoStageStatics::sendStageStatics(const Stamps& at) const {
    // Without these three stamps the message is dropped. Its due flag is already taken, so it is
    // not tried again unless another frame leaves the buffer.
    if (at.opened == 0 || at.httpOk == 0 || at.connected == 0) {
        logMessage(kLogInfo, "%s Flv streamid:%llu qualityData send2App error %u : %u : %u", kTag,
                   m_streamId, static_cast<u32>(at.connected), static_cast<u32>(at.httpOk),
                   static_cast<u32>(at.connected));
        return;
    }
    // Subtracts in 64 bits and narrows only the difference, so large stamps do no harm.
    const auto span = [](u64 from, u64 to) { return static_cast<u32>(elapsed(from, to)); };
    PVideoStageStatics message;
    message.m_uid = VXUserInfo::instance()->getUid();
    message.m_lineIndex = at.lineIndex;
    // Each entry is the gap between two neighbouring stages, except that kConnectedToOk covers
    // both redirect entries and kTotal covers the whole way. Opened at 1000, resolving from 1010
    // to 1040, connected at 1100 and OK at 1180 without a redirect gives 10, 30, 60, 0, 0 and 80.
    message.m_stages = {
        {kUntilResolve, span(at.opened, at.resolveBegin)},
        {kResolve, span(at.resolveBegin, at.resolveEnd)},
        {kResolveToConnected, span(at.resolveEnd, at.connected)},
        {kConnectedToRedirect, span(at.connected, at.httpRedirect)},
        {kRedirectToOk, span(at.httpRedirect, at.httpOk)},
        {kConnectedToOk, span(at.connected, at.httpOk)},
        {kOkToKeyFrame, span(at.httpOk, at.keyFrameReceived)},
        {kKeyFrameToBuffer, span(at.keyFrameReceived, at.keyFrameBuffered)},
        {kInBuffer, span(at.keyFrameBuffered, at.frameLeftBuffer)},
        {kTotal, span(at.opened, at.frameLeftBuffer)},
        {kSampleCount, 1},
        {kCdnIp, at.cdnIp},
        {kPlatform, getPlatformType()},
    };
    std::string packet;
    if (!marshalToString(message, message.kUri, packet)) {
        logMessage(kLogInfo, "%s PVideoStageStatics streamid:%llu packet to string failed, uri %u",
                   kTag, m_streamId, message.kUri);
        return;
    }
    logMessage(kLogInfo,
               "%s PVideoStageStatics streamid:%llu flv to sig, uri %u,uid:%llu, lineIndex:%d.",
               kTag, m_streamId, message.kUri, message.m_uid, static_cast<i32>(at.lineIndex));
    VideoManager::instance()->sendMediaStaticsViaSig(message.kUri, packet);
}

void VideoStageStatics::reportVideoStageLoadTime(const Stamps& at) const {
    if (at.opened == 0 || at.rendered == 0) {
        logMessage(kLogError,
                   "%s drop m_setFlvTime or m_flvFirstFrameRenderTime, not to report "
                   "VideoStageLoadTime",
                   LogTag::kVideoStatics);
        return;
    }
    auto dimensions = describeStream(m_app, m_streamId,
                                     "VXMediaTrans::VideoStageStatics::reportVideoStageLoadTime");
    if (!dimensions || !isHostSwitch407On()) {
        return;
    }
    ReportEvent event;
    event.m_name = "sdk.video_stage_load_time";
    event.m_dimensions = std::move(*dimensions);
    // These values all count from `opened`, unlike the gaps in the stage message. Opened at 1000,
    // resolved at 1040 and connected at 1100 gives cdnParseEnd 40 and connect 100. A stage that
    // was not reached shows as 0.
    event.m_values = {
        {"cdnParseBegin", elapsed(at.opened, at.resolveBegin)},
        {"cdnParseEnd", elapsed(at.opened, at.resolveEnd)},
        {"connect", elapsed(at.opened, at.connected)},
        {"headerComplete", elapsed(at.opened, at.headerComplete)},
        {"tran_recvFirstIFrame", elapsed(at.opened, at.keyFrameReceived)},
        {"decoder_recvFirstIFrame", elapsed(at.opened, at.keyFrameAtDecoder)},
        {"render_firstFrame", elapsed(at.opened, at.rendered)},
    };
    const u64 begin = uiBegin();
    event.m_dimensions["hasUiBegin"] = flagText(begin != 0);
    if (begin != 0) {
        // The time between the UI begin and the opening, which the values above leave out. It is
        // absent, not 0, when no UI begin is known.
        event.m_values["baseTime"] = elapsed(begin, at.opened);
    }
    host::deliver(event);
}

void VideoStageStatics::checkLoadTime(const Stamps& at) {
    // The flag is set before the checks below, so an attempt that fails them is not examined again
    // either.
    if (std::exchange(m_loadTimeReported, true)) {
        return;
    }
    const u64 begin = uiBegin();
    if (begin == 0 && at.opened == 0) {
        logMessage(kLogInfo, "%s uiBeginStamp and m_setFlvTime both is 0", kTag);
        return;
    }
    if (begin > at.rendered && at.opened > at.rendered) {
        logMessage(kLogInfo, "%s video load time error", kTag);
        return;
    }
    const bool hasUiBegin = begin != 0;
    // Counts from the UI begin if there is one. With UI begin 800, opened 1000 and rendered 1900
    // the load time is 1100; without a UI begin it is 900.
    const auto loadTime = static_cast<u32>(elapsed(hasUiBegin ? begin : at.opened, at.rendered));
    logMessage(kLogInfo, "%s firstFrameRenderStamp %u,uiBeginStamp:%u video load time : %u", kTag,
               static_cast<u32>(at.rendered), static_cast<u32>(begin), loadTime);
    sendNotify({{kLoadTime, loadTime}, {kIsP2P, isP2P()}}, hasUiBegin);
    // These say "in time" only if the timer has not yet said "missing". For a CDN picture after 7
    // seconds, the five-second notice has already gone out with 100, so only the ten-second one is
    // sent here, with 0.
    reportNoPicture5s(kPictureInTime, isP2P(), hasUiBegin);
    reportNoPicture10s(kPictureInTime, isP2P(), hasUiBegin);
    // Drops the used UI begin, so that it is not taken as the start of a later attempt at this
    // stream.
    m_app.getAppIdInfo().setUiBeginTime(m_streamId, 0);
}

void VideoStageStatics::checkNoPicture() {
    const Stamps at = snapshot();
    if (at.rendered != 0) {
        return;
    }
    const u64 now = host::tickCount64();
    const u64 sinceUiBegin = elapsed(uiBegin(), now);
    // A UI begin that is unset or not yet past counts as none, and the wait is then measured from
    // `opened`. If that is 0 too, the wait is 0 and no deadline is met.
    const bool hasUiBegin = sinceUiBegin != 0;
    const u64 waitedMs = hasUiBegin ? sinceUiBegin : elapsed(at.opened, now);
    if (waitedMs >= kFirstDeadlineMs) {
        reportNoPicture5s(kPictureMissing, isP2P(), hasUiBegin);
    }
    if (waitedMs >= kSecondDeadlineMs) {
        reportNoPicture10s(kPictureMissing, /*p2p=*/false, hasUiBegin);
    }
}

// The first call of an attempt decides the value, and later ones do nothing.
void VideoStageStatics::reportNoPicture5s(u32 value, bool p2p, bool hasUiBegin) {
    if (!std::exchange(m_noPicture5sReported, true)) {
        sendNotify({{kNoPicture5s, value}, {kIsP2P, p2p}}, hasUiBegin);
        logMessage(kLogInfo, "%s report no picture 5s:%u,is p2p :%u ", kTag, value, p2p);
    }
}

void VideoStageStatics::reportNoPicture10s(u32 value, bool p2p, bool hasUiBegin) {
    // The order of the two conditions matters: with `p2p` true the flag is not touched, so the
    // notice stays open.
    if (!p2p && !std::exchange(m_noPicture10sReported, true)) {
        sendNotify({{kNoPicture10s, value}, {kIsP2P, p2p}}, hasUiBegin);
        logMessage(kLogInfo, "%s report no picture 10s:%u,is p2p :%u ", kTag, value, p2p);
    }
}

// Delivers the same values twice when the host switch is on, as a quality report with dimensions
// and as a StatEvent, and only as the latter when it is off.
void VideoStageStatics::sendNotify(const Metrics& values, bool hasUiBegin) const {
    if (isHostSwitch407On()) {
        auto dimensions =
            describeStream(m_app, m_streamId, "VXMediaTrans::VideoStageStatics::sendNotify");
        // Without a description the call ends here, before the StatEvent as well.
        if (!dimensions) {
            return;
        }
        (*dimensions)["hasUiBegin"] = flagText(hasUiBegin);
        (*dimensions)["p2ptoflv"] = flagText(MediaTransConfig::instance()->getSwitchP2p());
        deliverQualityReport("sdk", std::move(*dimensions), values, {});
    }
    StatEvent event;
    event.m_kind = StatEvent::kViewer;
    event.m_uid = VXUserInfo::instance()->getUid();
    event.m_streamId = m_streamId;
    event.m_stats = values;
    host::deliver(event);
}

// Read afresh on each call, because the value lives with the app and changes outside this class; 0
// means that there is none.
u64 VideoStageStatics::uiBegin() const {
    return m_app.getAppIdInfo().getUiBeginTime(m_streamId);
}

bool VideoStageStatics::isP2P() const {
    return m_app.getAppIdInfo().getStreamType(m_streamId) == StreamKind::kP2P;
}

}  // namespace VXMediaTrans
