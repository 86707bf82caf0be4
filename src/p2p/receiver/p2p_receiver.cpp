#include "p2p/receiver/p2p_receiver.h"

#include <vxmediatrans/events/cdn.h>
#include <vxmediatrans/media_engine.h>
#include <vxmediatrans/requests/stream.h>

#include "audio/downlink/receive/audio_packet_handler.h"
#include "audio/downlink/receive/audio_receiver.h"
#include "audio/downlink/receive/receive_context.h"
#include "cdn/p2p_cdn_dns_parser.h"
#include "core/link_manager.h"
#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/vx_user_info.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/text/masking.h"
#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "stats/report/p2p_cdn_statics.h"
#include "stats/report/report_callback_manager.h"
#include "stats/video/video_statics.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kP2pCdn;
constexpr u32 kKeepAliveIntervalMs = 100;
constexpr u32 kAudioPatienceMs = 5000;
constexpr u32 kFastAccessSpanMs = 6000;
constexpr u32 kMaxResponseTimeMs = 4000;

constexpr u32 kStatusConnected = 10;
/// Stands for every other status of a FLAC stream.
constexpr u32 kStatusFlacFailed = 1002;

}  // namespace

P2PReceiver::P2PReceiver(P2PManager& owner)
    : m_owner(owner),
      m_statics(std::make_unique<P2PCdnStatics>(*this)),
      m_timer([this] { onKeepAliveTimer(); }) {
    m_timer.start(kKeepAliveIntervalMs);
}

P2PReceiver::~P2PReceiver() {
    logMessage(kLogInfo, "%s destroy P2PReceiver,streamId:%llu", kTag, m_streamId);
}

void P2PReceiver::stop() {
    logMessage(kLogInfo,
               "%s stop P2PReceiver appId %u uid %llu streamId:%llu publishId %d flvid %d "
               "m_startReceiveTime %u",
               kTag, m_appId, m_uid, m_streamId, 0, static_cast<i32>(m_lineId), m_userInfoSentTime);
    m_timer.stop();
    if (m_streamId == 0) {
        return;
    }
    m_statics->sendP2PCdnStatics(0, true);
    closeLinks();
    MediaManager::instance()->getP2PCdnDnsParser()->removeStream(m_streamId);
    audioRecv::trackSwitcher().deleteTrackSwitcherAndTieRelation(m_streamId);
    LinkManager::instance()->stopVideoLink(m_streamType, m_streamId);
    audioRecv::packetHandler().deleteAudioReceiver(m_streamId);

    if (VideoAppManager* app = VideoManager::instance()->getAppManager(p2p::user().getAppId())) {
        app->getVideoStatics().deleteVideoStageStatic(m_streamId);
        app->getAppIdInfo().removeStreamId(m_streamId);
    } else {
        logMessage(kLogError, "stopP2PReceiver pVideoAppManager is NULL");
    }
    p2p::reports().removeReportCallbacker(m_streamId);
}

void P2PReceiver::onTimer(u32 tick, u32 now) {
    m_statics->sendP2PCdnStatics(tick, false);
    checkLinks(tick, now);
    checkAudioSlices(now);
}

void P2PReceiver::checkAudioSlices(u32 now) {
    if (m_firstAudioSeq != 0 || m_firstVideoTime == 0 ||
        !seqNewer(now, m_firstVideoTime + kAudioPatienceMs)) {
        return;
    }
    logMessage(kLogInfo, "%s notify kP2pNoAudioSlice error! %llu %u", kTag, m_firstVideoSeq,
               m_firstVideoTime);
    if (const auto audio = audioRecv::packetHandler().findAudioReceiver(m_streamId)) {
        audio->getDiagnose().setReasonCode(AudioDiagnose::kNoAudioData);
    }
    notifyP2pHttpStatus(kStatusNoAudioSlice, 0, "");
}

void P2PReceiver::notifyP2pHttpStatus(u32 status, u32 httpCode, const std::string& text) {
    const bool flacFailed = m_streamType == StreamKind::kP2PFlac && status != kStatusConnected;
    FlvStatusEvent event;
    event.m_status = flacFailed ? kStatusFlacFailed : status;
    event.m_httpCode = static_cast<i32>(httpCode);
    event.m_uid = m_uid;
    event.m_lineId = m_lineId;
    event.m_address = text;
    event.m_streamId = m_streamId;
    event.m_streamKind = m_streamType;
    logMessage(kLogInfo,
               "%s notifyP2pHttpStatus streamId %llu uid %llu streamType %u lineId %u status %u "
               "httpCode %u",
               kTag, m_streamId, m_uid, m_streamType, m_lineId, status, httpCode);
    host::deliver(event);
}

void P2PReceiver::onTrackSwitchFailed() {
    notifyP2pHttpStatus(kStatusFlacFailed, 0, "");
}

void P2PReceiver::setLinkStatus(u32 status, const std::string& text) {
    // The text goes to the servers, in the heart report and in the statistics.
    const std::string shown = reportableText(text);
    {
        const std::lock_guard lock(m_lock);
        m_linkStatus = status;
        m_linkStatusText = shown;
    }
    p2p::reports().addReportData(m_streamId, ReportKey::kP2pLinkStatus, status);
    p2p::reports().addReportStringData(m_streamId, ReportTextKey::kP2pErrorMessage, shown);
}

void P2PReceiver::setCookie(const std::string& cookie) {
    const u32 now = host::tickCount();
    const std::lock_guard lock(m_lock);
    m_cookie = cookie;
    m_cookieTime = now;
}

void P2PReceiver::setCdnIpPort(u32 ip, u16 port) {
    const std::lock_guard lock(m_lock);
    m_cdnIp = ip;
    m_cdnPort = port;
}

void P2PReceiver::getCdnIpPort(u32& ip, u16& port) const {
    const std::lock_guard lock(m_lock);
    ip = m_cdnIp;
    port = m_cdnPort;
}

void P2PReceiver::setCdnHost(const std::string& host) {
    p2p::reports().addReportDimension(m_streamId, DimensionKey::kCdnDomain, host);
    const std::lock_guard lock(m_lock);
    m_cdnHost = host;
}

void P2PReceiver::addHttpResponseTime(u32 ms) {
    if (ms <= kMaxResponseTimeMs) {
        const std::lock_guard lock(m_lock);
        m_httpResponseTimes.add(ms);
    }
}

u32 P2PReceiver::getAverageHttpResponseTime() const {
    const std::lock_guard lock(m_lock);
    return m_httpResponseTimes.getAverage();
}

void P2PReceiver::syncServerTime(u32 serverTime, u32 sendStamp, u32 recvStamp) {
    m_serverClock.sync(serverTime, sendStamp, recvStamp);
}

void P2PReceiver::getServerTime(u32& localStamp, u32& serverTime) const {
    m_serverClock.get(localStamp, serverTime);
}

void P2PReceiver::onFirstSlice(u64 seq) {
    if (m_firstSliceSeq == 0) {
        m_firstSliceSeq = seq;
        logMessage(kLogInfo, "%s recv first slice of first frame seq %llu", kTag, seq);
    }
}

void P2PReceiver::onFirstVideoSlice(u64 seq) {
    if (m_firstVideoSeq == 0) {
        m_firstVideoSeq = seq;
        m_firstVideoTime = host::tickCount();
        logMessage(kLogInfo,
                   "%s recv first VIDEO slice of first frame seq %llu time %u,streamType:%lu", kTag,
                   seq, m_firstVideoTime, static_cast<unsigned long>(m_streamType));
    }
}

void P2PReceiver::onFirstAudioSlice(u64 seq) {
    if (m_firstAudioSeq == 0) {
        m_firstAudioSeq = seq;
        logMessage(kLogInfo, "%s recv first AUDIO slice of first frame seq %llu,streamType:%lu",
                   kTag, seq, static_cast<unsigned long>(m_streamType));
    }
}

bool P2PReceiver::checkVideoFastAccess(u32 frameType, u32 captureStamp) {
    if (m_fastAccess == FastAccess::kNotBegun) {
        m_fastAccessStart = captureStamp + 1;
        m_fastAccess = FastAccess::kRunning;
        logMessage(kLogInfo, "%s checkVideoFastAccess fast access begin, capStamp = %u.",
                   LogTag::kFlvFastAccess, captureStamp);
    } else if (m_fastAccess == FastAccess::kRunning &&
               frameType == host::mediaEngine().getIFrameType() &&
               seqNotOlder(captureStamp, m_fastAccessStart + kFastAccessSpanMs)) {
        m_fastAccess = FastAccess::kOver;
        logMessage(kLogInfo,
                   "%s checkVideoFastAccess fast access end, capStamp = %u, duration = %u.",
                   LogTag::kFlvFastAccess, captureStamp, captureStamp - m_fastAccessStart);
    }
    return m_fastAccess == FastAccess::kRunning;
}

bool P2PReceiver::isInFastAccess() const {
    return m_streamType != StreamKind::kP2PSignal && m_fastAccess != FastAccess::kOver;
}

void P2PReceiver::updateVideoDecoderType(u32 type) {
    logMessage(kLogInfo, "%s updateVideoDecoderType from %u to %u", kTag,
               m_videoDecoderType.exchange(type), type);
}

}  // namespace VXMediaTrans
