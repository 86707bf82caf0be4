/*
 * Follows the first picture stage by stage, from the received stream id to the start of the view,
 * and reports the time between neighbouring stages. The stage setters store stamps in `m_stages`
 * under the base class's `m_lock`; `fillStageKeys` later turns them into spans, together with a
 * code that says why no picture was shown. `sendMeidaStatics` is called by the base class without
 * the lock and sends one report per group that is not audio. Apart from that, `notifyFirstDelays`
 * gives the host three early spans as soon as it is called.
 */
#include "stats/report/first_video_statics.h"

#include <atomic>
#include <charconv>

#include <vxmediatrans/events/video_quality.h>

#include "core/link_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/map_lookup.h"
#include "foundation/sequence.h"
#include "foundation/text/bool_text.h"
#include "video/downlink/playout/video_stream_holder.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/link/video_link.h"
#include "video/link/video_link_manager.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

// Keys of the separate `m_videoKeys` map. Three of them also label the delays in
// `notifyFirstDelays`, so a change of number affects both outputs.
enum VideoKey : u32 {
    kNoVideoReason = 600,
    kInChannelTime = 601,
    kTotalDelay = 602,
    kRecvStreamId = 603,
    kAppSubscribe = 604,
    kSubscribeRes = 605,
    kFirstKeyFrame = 606,
    kRecvToPushRender = 607,
    kPushToRender = 608,
    kFirstToRenderDelay = 609,
    kFastAccessMode = 610,
    kServerTcpPushDuration = 611,
    kServerPushAllThroughTcp = 612,
    kVirAppId = 613,
    kRecvToPending = 614,
    kPendingToDecode = 615,
    kDecodeSpent = 616,
    kDecodedToPushRender = 617,
    kLinkSwitched = 618,
    kFirstHasVideoLive = 619,
};

// Counts video reports only; the audio reports have a counter of their own.
std::atomic<u32> g_nextRepSeq = 0;

/// 0 for text that does not begin with a number.
u32 decimalValue(const std::string& text) {
    // Starts at 0 because `from_chars` leaves it untouched when nothing can be parsed or the
    // number does not fit. Parsing stops at the first character that is not a digit, so "37ms"
    // gives 37. The cast keeps the low 32 bits, and "-1" becomes 4294967295.
    i64 value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return static_cast<u32>(value);
}

}  // namespace

// Only a reference to the app is kept, so the app must outlive this object.
FirstVideoStatics::FirstVideoStatics(VideoAppManager& app)
    : FirstPlayStatics(LogTag::kFirstvideo), m_app(app) {}

// The setters call this while they hold `m_lock`; nothing that it reaches may call back into a
// method that takes that lock.
u32 FirstVideoStatics::appId() const {
    return m_app.getAppIdInfo().getAppId();
}

// Keeps two facts: the first answer, whichever it was, and whether a live video was seen at any
// time. Calls with false and then true leave `firstHasVideoLive` at 0 and `hasVideoLive` at true.
void FirstVideoStatics::setHasVideoLive(bool live) {
    const std::lock_guard lock(m_lock);
    if (m_stages.firstHasVideoLive == kUnset) {
        m_stages.firstHasVideoLive = live;
    }
    if (live && !std::exchange(m_stages.hasVideoLive, true)) {
        logMessage(kLogInfo, "%s %u has video live %s", m_tag, appId(), boolText(live));
    }
}

// The first mode counts, and 0 is a real mode here; hence the comparison with `kUnset`.
void FirstVideoStatics::setFastAccessMode(u32 mode) {
    const std::lock_guard lock(m_lock);
    if (m_stages.fastAccessMode == kUnset) {
        m_stages.fastAccessMode = mode;
        logMessage(kLogInfo, "%s %u setFastAccessMode %u", m_tag, appId(), mode);
    }
}

// `stage` and `previous` are references because the callers do not hold the lock: both are read
// only after it is taken. Passing `previous` by value would read it unguarded. The first non-zero
// stamp stays. The log gives the time since the previous stage and then the time since the start.
void FirstVideoStatics::setStage(u32& stage, u32 stamp, const u32& previous, const char* name,
                                 const char* ending) {
    const std::lock_guard lock(m_lock);
    if (stage == 0) {
        stage = stamp;
        logMessage(kLogInfo, "%s %u %s %u spent %ums %ums%s", m_tag, appId(), name, stamp,
                   stampSpan(previous, stamp), stamp - m_play.startStamp, ending);
    }
}

// For stages whose log line is measured from the start of the whole measurement instead of from
// the stage before.
void FirstVideoStatics::setLateStage(u32& stage, u32 stamp, const char* name) {
    const std::lock_guard lock(m_lock);
    if (stage == 0) {
        stage = stamp;
        logMessage(kLogInfo, "%s %u %s %u spent %ums", m_tag, appId(), name, stamp,
                   stampSpan(m_play.startStamp, stamp));
    }
}

// First link of the chain, based on the login stamp of the base class. Each following setter names
// the stage before it as `previous`, in the same order that `fillStageKeys` uses; a new stage has
// to be added in both places.
void FirstVideoStatics::setRecvStreamIdStamp(u32 stamp) {
    setStage(m_stages.recvStreamId, stamp, m_play.loginOkStamp, "on recv streamId stamp");
}

void FirstVideoStatics::setAppSubscribeStamp(u32 stamp) {
    setStage(m_stages.appSubscribe, stamp, m_stages.recvStreamId, "on app subscribe", ".");
}

void FirstVideoStatics::setSubscribeResStamp(u32 stamp) {
    setStage(m_stages.subscribeRes, stamp, m_stages.appSubscribe, "recv subscribe res");
}

void FirstVideoStatics::setFirstKeyFrameStamp(u32 stamp) {
    setStage(m_stages.firstKeyFrame, stamp, m_stages.subscribeRes, "recv first frame key frame");
}

void FirstVideoStatics::setFirstPendingStamp(u32 stamp) {
    setStage(m_stages.firstPending, stamp, m_stages.firstKeyFrame, "first frame to pending");
}

void FirstVideoStatics::setFirstPrepareDecodeStamp(u32 stamp) {
    setStage(m_stages.firstPrepareDecode, stamp, m_stages.firstPending,
             "first frame prepare decode");
}

void FirstVideoStatics::setFirstDecodedStamp(u32 stamp) {
    setStage(m_stages.firstDecoded, stamp, m_stages.firstPrepareDecode,
             "first frame finish decode");
}

// Logged from the start, yet the report also contains the span from the end of decoding to this
// stamp.
void FirstVideoStatics::setFirstRenderStamp(u32 stamp) {
    setLateStage(m_stages.firstRender, stamp, "first frame to render");
}

// Once this is set, `getNoVideoReason` returns 0 whatever the other stages say.
void FirstVideoStatics::setViewPlayStamp(u32 stamp) {
    setLateStage(m_stages.viewPlay, stamp, "view play start");
}

// Overwrites an earlier stamp, unlike the stages. It has to be set before `onLeaveChannel` sends
// the report, or the in-channel time is built without it.
void FirstVideoStatics::setLeaveChannelStamp(u32 stamp) {
    const std::lock_guard lock(m_lock);
    m_stages.leaveChannel = stamp;
    logMessage(kLogInfo, "%s %u leave channel time %u, inChannel %u", m_tag, appId(), stamp,
               stampSpan(m_play.startStamp, stamp));
}

// Goes out once, as `delayReport` blocks further calls while it is not 0. The spans use whatever
// stamps exist at this moment, so the call belongs after the frame has been prepared for decoding.
void FirstVideoStatics::notifyFirstDelays(u32 now) {
    std::unique_lock lock(m_lock);
    if (m_stages.delayReport != 0) {
        return;
    }
    m_stages.delayReport = now;
    const u32 keyFrame = stampSpan(m_stages.subscribeRes, m_stages.firstKeyFrame);
    const u32 toPending = stampSpan(m_stages.firstKeyFrame, m_stages.firstPending);
    const u32 toDecode = stampSpan(m_stages.firstPending, m_stages.firstPrepareDecode);
    // The spans are now local copies; the host is called without the lock, so it may call back
    // into this object.
    lock.unlock();

    QTransCallWQSdkStaticsReport event;
    event.m_uid = VXUserInfo::instance()->getUid();
    event.m_delaysMs = {
        {kFirstKeyFrame, keyFrame}, {kRecvToPending, toPending}, {kPendingToDecode, toDecode}};
    host::deliver(event);
    // The event carries only three delays. The decode and render values in this line are constant
    // zeros.
    logMessage(kLogInfo,
               "%s QTransCallWQSdkStaticsReport type %u uid %llu, recv key frame %u, recv to "
               "pending %u, pending to decode %u decode spent %u, decode to push render %u, recv "
               "to render %u, push to render %u",
               m_tag, event.m_reportType, event.m_uid, keyFrame, toPending, toDecode, 0U, 0U, 0U,
               0U);
}

// 0 while there is no stream. `fillCommonKeys` calls this before it locks, so the stream's own
// code does not run under `m_lock`.
u32 FirstVideoStatics::getPlayInterval() const {
    const StreamManager* stream = m_app.getSubscribeManager().getFirstStreamManager();
    return stream != nullptr ? stream->getVideoStreamHolder().getPendingDuration() : 0;
}

void FirstVideoStatics::sendMeidaStatics(u32 totalMs, u32 now) {
    for (const StreamGroupId& groupId : presenterGroupIds()) {
        if (groupId.isAudio()) {
            continue;
        }
        const VideoLink* link = LinkManager::instance()->getVideoLinkManager()->getFirstVideoLink();
        // Returning before `deliver` leaves the measurement open, so the next time-out check tries
        // again. No report number has been used yet.
        if (link == nullptr) {
            logMessage(kLogInfo, "sendMeidaStatics pVideoLink == NULL");
            return;
        }
        PFirstVideoStatics report;
        report.m_repSeq = g_nextRepSeq++;
        report.m_streamGroupId = groupId;
        fillCommonKeys(report, totalMs);
        fillLinkKeys(report, *link, now);
        // Must follow `fillCommonKeys`, because it replaces the link mode, the fetch result and
        // the fetch time written there.
        fillAppKeys(report);
        fillStageKeys(report);
        logReport(report);
        if (!deliver(report, PFirstVideoStatics::kUri)) {
            return;
        }
    }
}

// Reads only the app and its configuration, neither of which `m_lock` covers, so it does not lock.
void FirstVideoStatics::fillAppKeys(PFirstVideoStatics& report) const {
    const VideoConfigManager& config = m_app.getVideoConfig();
    report.m_clientKeys[ClientKey::kLinkMode] = config.getNonMergeLinkMode();
    report.m_clientKeys[ClientKey::kFastPlayMode] = config.isFastPlayHQMode();

    const AppIdInfo::TextMap attributes = m_app.getAppIdInfo().getVPStatistics();
    // For video the fetch result and time come from the app's attributes as text, not from the
    // base class's own measurement. Text without a leading number is reported as 0.
    report.m_resultKeys[ResultKey::kFetchResult] = decimalValue(valueOr(attributes, "ret"));
    report.m_resultKeys[ResultKey::kFetchSpent] = decimalValue(valueOr(attributes, "ctime"));

    auto& video = report.m_videoKeys;
    video[kServerTcpPushDuration] = config.getProxyConfig().serverPushFramesViaTcpDuration();
    video[kServerPushAllThroughTcp] = config.getProxyConfig().bServerPushFlag();
    video[kVirAppId] = m_app.getAppIdInfo().getVirAppId();
    video[kLinkSwitched] = 0;
}

// Holds the lock throughout, so that all the spans come from the same set of stamps.
void FirstVideoStatics::fillStageKeys(PFirstVideoStatics& report) const {
    const std::lock_guard lock(m_lock);
    const Stages& at = m_stages;
    auto& video = report.m_videoKeys;
    // Called with the lock held, so it must not lock again itself.
    video[kNoVideoReason] = getNoVideoReason();
    video[kFastAccessMode] = at.fastAccessMode;
    video[kFirstHasVideoLive] = at.firstHasVideoLive;
    video[kRecvStreamId] = stampSpan(m_play.loginOkStamp, at.recvStreamId);
    video[kAppSubscribe] = stampSpan(at.recvStreamId, at.appSubscribe);
    video[kSubscribeRes] = stampSpan(at.appSubscribe, at.subscribeRes);
    video[kFirstKeyFrame] = stampSpan(at.subscribeRes, at.firstKeyFrame);
    video[kRecvToPending] = stampSpan(at.firstKeyFrame, at.firstPending);
    video[kPendingToDecode] = stampSpan(at.firstPending, at.firstPrepareDecode);
    video[kDecodeSpent] = stampSpan(at.firstPrepareDecode, at.firstDecoded);
    video[kDecodedToPushRender] = stampSpan(at.firstDecoded, at.firstRender);
    video[kPushToRender] = stampSpan(at.firstRender, at.viewPlay);
    // The sum of the four spans just stored, so it must come after them. Spans of 5, 15, 12 and 8
    // ms give 40.
    video[kRecvToPushRender] = video[kRecvToPending] + video[kPendingToDecode] +
                               video[kDecodeSpent] + video[kDecodedToPushRender];
    // This and the next two values start from the beginning of the measurement, so they overlap
    // the stage spans above and must not be added to them.
    video[kFirstToRenderDelay] = stampSpan(m_play.startStamp, at.firstRender);
    video[kTotalDelay] = stampSpan(m_play.startStamp, at.viewPlay);
    video[kInChannelTime] = stampSpan(m_play.startStamp, at.leaveChannel);
}

// The caller holds `m_lock`, as both `m_play` and `m_stages` are read here.
u32 FirstVideoStatics::getNoVideoReason() const {
    struct Reason {
        bool applies;
        u32 code;
        const char* name;
    };
    // The first row that applies wins, so the rows follow the order of the stages and their codes
    // do not need to rise. With proxies fetched and live video seen but no login, the result is
    // 12, although the stream id is missing too. The subscribe row needs both a fast access mode
    // of 0 and no subscription; any other mode falls through to 5.
    const Reason reasons[] = {
        {m_stages.viewPlay != 0, 0, "HAS_VIDEO_PLAY"},
        {m_play.fetchStamp == 0, 10, "NO_FETCH_VIDEO_PROXY"},
        {!m_stages.hasVideoLive, 11, "NO_VIDEO_LIVE"},
        {m_play.loginOkStamp == 0, 12, "TCP_LOGIN_FAILED"},
        {m_stages.recvStreamId == 0, 13, "NO_RECV_STREAM_ID"},
        {m_stages.fastAccessMode == 0 && m_stages.appSubscribe == 0, 1,
         "NO_VIDEO_SUBSCRIBE(app not subscribe)"},
        {true, 5, "NO_VIDEO_ON_PLAY(first not render)"},
    };
    // The last row always applies, so the search cannot run off the end and the result may be
    // dereferenced.
    const Reason& reason = *std::ranges::find(reasons, true, &Reason::applies);
    logMessage(kLogInfo, "%s %u noVideoReason %s", m_tag, appId(), reason.name);
    return reason.code;
}

// Works on the finished report alone, so it needs no lock. Arguments are matched to the format by
// position, so a new field has to go into both at the same place.
void FirstVideoStatics::logReport(const PFirstVideoStatics& report) const {
    const auto client = [&](u32 key) { return valueOr(report.m_clientKeys, key); };
    const auto result = [&](u32 key) { return valueOr(report.m_resultKeys, key); };
    const auto video = [&](u32 key) { return valueOr(report.m_videoKeys, key); };
    // `firstHasVideoLive` is printed with `%d`, which is why its value is cast to a signed type.
    // The "syncmode" text comes from the base class's play mode, while "fastPlayMode" comes from
    // the video configuration.
    logMessage(
        kLogInfo,
        "%s %u %s send first video statics.(virAppid:%u repseq:%u) (apptype:%u client:%u "
        "netType:%u isVipUser: %u transMod:%u nonMergeMod:%u svn:%u) %s (result fetch:%u login:%s "
        "tcprtt:%u linkSwitch:%u %s) (fastAccessMode:%u syncmode:%s fastPlayMode:%u "
        "serverTcpPushDuation:%u serverPushAllThroughTcp:%u recvFastPakcet:%u intv:%u,%u) "
        "(start:%u videoFetch:%u tcpThreeShakeHandsSpent:%u tcpExchangKeySpent:%u tcplogin:%u "
        "udplogin:%u recvStreamId:%u appSubscribe:%u subscribeRes:%u firstKeyFrame:%u "
        "recvTopending:%u pendingToDecode:%u decodeSpent:%u decodedToPushRender:%u "
        "recvToPushRender:%u pushToRender:%u firstToRenderDelay:%u totalDelay:%u) "
        "(novideoreason:%u firstHasVideoLive:%d inchantime:%u totaltime: %u)",
        m_tag, report.m_repSeq, lowLatencyMark(), video(kVirAppId), report.m_repSeq,
        client(ClientKey::kAppType), client(ClientKey::kPlatform), client(ClientKey::kNetState),
        client(ClientKey::kVipUser), client(ClientKey::kTransMode), client(ClientKey::kLinkMode),
        client(ClientKey::kSdkVersion), linkStateText(report).c_str(),
        result(ResultKey::kFetchResult), result(ResultKey::kLoginOk) != 0 ? "success" : "fail",
        result(ResultKey::kTcpRtt), video(kLinkSwitched), accessPointText(report).c_str(),
        video(kFastAccessMode), boolText(result(ResultKey::kFastHighPlayMode) != 0),
        client(ClientKey::kFastPlayMode), video(kServerTcpPushDuration),
        video(kServerPushAllThroughTcp), client(ClientKey::kRecvFastPacket),
        client(ClientKey::kFastAccessInterval), client(ClientKey::kPlayInterval),
        result(ResultKey::kStartDelay), result(ResultKey::kFetchSpent),
        result(ResultKey::kHandshakeSpent), result(ResultKey::kKeyExchangeSpent),
        result(ResultKey::kTcpLoginSpent), result(ResultKey::kUdpLoginSpent), video(kRecvStreamId),
        video(kAppSubscribe), video(kSubscribeRes), video(kFirstKeyFrame), video(kRecvToPending),
        video(kPendingToDecode), video(kDecodeSpent), video(kDecodedToPushRender),
        video(kRecvToPushRender), video(kPushToRender), video(kFirstToRenderDelay),
        video(kTotalDelay), video(kNoVideoReason), static_cast<i32>(video(kFirstHasVideoLive)),
        video(kInChannelTime), result(ResultKey::kTotalTime));
}

}  // namespace VXMediaTrans
