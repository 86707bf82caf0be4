// Connecting, and the answers of the CDN. The timers are in p2p_cdn_long_http_watch.cpp.

#include "cdn/slices/p2p_cdn_long_http.h"

#include <vxmediatrans/events/cdn.h>

#include "cdn/p2p_cdn_dns_parser.h"
#include "core/config/media_trans_config.h"
#include "core/media_manager.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/sequence.h"
#include "foundation/system/address_utils.h"
#include "foundation/text/masking.h"
#include "p2p/p2p_context.h"
#include "p2p/receiver/p2p_receiver.h"
#include "p2p/sub_stream.h"
#include "stats/report/p2p_cdn_statics.h"
#include "stats/report/report_callback_manager.h"
#include "stats/video/video_stage_statics.h"
#include "stats/video/video_statics.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kP2pCdn;
constexpr u32 kMaxReconnects = 3;

/// Gives the present time to one of the stream's stages on the way to its first picture.
void stampStage(u64 streamId, void (VideoStageStatics::*setter)(u64)) {
    if (const auto stages = p2p::app().getVideoStatics().getVideoStageStatic(streamId)) {
        std::invoke(setter, *stages, host::tickCount64());
    }
}

}  // namespace

P2PCdnLongHttp::P2PCdnLongHttp(P2PReceiver& receiver, P2PCdnParam params, u32 ex1)
    : P2PCdnHttp(receiver), m_params(std::move(params)), m_ex1(ex1), m_handler(receiver, this) {}

P2PCdnLongHttp::~P2PCdnLongHttp() {
    stopReceive();
    logMessage(kLogInfo, "%s destroy P2PCdnLongHttp streamId %llu subStream %llu", kTag,
               m_params.m_streamId, getSubStream());
}

std::string P2PCdnLongHttp::getPublicUrl() const {
    return maskUrl(m_params.m_url);
}

bool P2PCdnLongHttp::isFullStream() const {
    return getSubStream() == kFullStreamKey;
}

void P2PCdnLongHttp::startReceive(const std::string& ipText) {
    closeConnection();
    const HttpUrl& url = parseUrl(m_params.m_url);
    logMessage(kLogInfo, "%s startReceive subStream %llu parse url host %s, port %u, resource %s",
               kTag, getSubStream(), url.m_host.c_str(), url.m_port, maskUrl(url.m_path).c_str());
    if (isFullStream()) {
        m_receiver.setCdnHost(url.m_host);
    }
    connectToHost(ipText);
}

void P2PCdnLongHttp::startReceiveWithIp(u32 ip) {
    closeConnection();
    const HttpUrl& url = parseUrl(m_params.m_url);
    logMessage(kLogInfo, "%s startReceiveWithIp subStream %llu ip %s, port %u, resource %s", kTag,
               getSubStream(), ipToString(ip).c_str(), url.m_port, maskUrl(url.m_path).c_str());
    connectTo(ip);
}

void P2PCdnLongHttp::connectToHost(const std::string& ipText) {
    P2PCdnDnsParser& resolver = *MediaManager::instance()->getP2PCdnDnsParser();
    u32 ip = parseIpv4(isDottedIPv4(getHost()) ? getHost() : ipText).value_or(0);
    if (ip == 0) {
        ip = resolver.getHostIp(getHost());
    }
    if (ip != 0) {
        connectTo(ip);
        return;
    }
    m_awaitsHostIp = true;
    ++m_connId;
    resolver.parseP2PHost(getHost(), streamId(), getSubStream());
}

void P2PCdnLongHttp::onHostIpParsed(u32 ip) {
    if (ip == 0) {
        logMessage(kLogInfo,
                   "%s onHostIpParsed host to ip fail, IP 0.0.0.0 m_connId %u subStream %llu", kTag,
                   m_connId, getSubStream());
        return;
    }
    logMessage(kLogInfo, "%s host to ip successed, IP %s  subStream %llu", kTag,
               ipToString(ip).c_str(), getSubStream());
    if (std::exchange(m_awaitsHostIp, false)) {
        connectTo(ip);
    }
}

void P2PCdnLongHttp::connectTo(u32 ip) {
    m_state = State::kConnecting;
    m_connectStart = host::tickCount();
    m_serverIp = ip;
    m_serverPort = getPort();
    p2p::reports().addReportDimension(streamId(), DimensionKey::kCdnIp, ipToString(ip));
    if (!openTcpChannel(ip, {m_serverPort})) {
        onDisconnect();
    }
}

void P2PCdnLongHttp::stopReceive() {
    logMessage(kLogInfo, "%s P2PCdnLongHttp stop receive subStream %llu", kTag, getSubStream());
    closeConnection();
    m_reconnectWindowStart = 0;
}

void P2PCdnLongHttp::closeConnection() {
    closeAndReset();
    m_handler.reset();
    m_state = State::kIdle;
    m_awaitsHostIp = false;
    m_headerReceived = false;
}

void P2PCdnLongHttp::giveUp() {
    closeTcpChannel();
    onDisconnect();
}

void P2PCdnLongHttp::onConnect() {
    logMessage(kLogInfo, "%s P2PCdnLongHttp onconnected m_connId %u subStream %llu", kTag, m_connId,
               getSubStream());
    stampStage(streamId(), &VideoStageStatics::setConnectedTime);
    const u32 now = host::tickCount();
    if (now - m_connectStart >= kSlowConnectMs) {
        reportSlowConnect(now - m_connectStart);
    }
    if (isReconnectLimitReached(now)) {
        logMessage(kLogInfo, "%s reconnect %u times in %u ms, disconnect link", kTag,
                   kMaxReconnects, kReconnectWindowMs);
        giveUp();
        return;
    }
    if (!buildRequest(m_receiver.getCookie())) {
        giveUp();
        return;
    }
    m_state = State::kRequestSent;
    m_lastDataTime = now;
    m_requestTime = now;
    m_rhythmStart = 0;
    if (!p2p::config().getSupportNoFixedCdnStream()) {
        m_receiver.removePendingLongHttpLinks(getSubStream());
    }
}

void P2PCdnLongHttp::reportSlowConnect(u32 connectTimeMs) const {
    reportDelay(LinkFault::kSlowConnect, ErrorType::kSlowConnect,
                formatText("%s P2PCdnLongHttp onconnected m_connId %u openTcpLinkTime %u rtt %s "
                           "flvId %u subStream %llu strId %llu cookie %s %s",
                           kTag, m_connId, connectTimeMs, proxyRttsText().c_str(),
                           m_receiver.getLineId(), getSubStream(), streamId(),
                           maskedCookie().c_str(), connectionText("myip").c_str()));
}

bool P2PCdnLongHttp::isReconnectLimitReached(u32 now) {
    if (m_reconnectWindowStart == 0 || now - m_reconnectWindowStart >= kReconnectWindowMs) {
        m_reconnectWindowStart = now;
        m_reconnectCount = 0;
        return false;
    }
    return ++m_reconnectCount >= kMaxReconnects;
}

void P2PCdnLongHttp::onDisconnect() {
    logMessage(kLogInfo, "%s on connect fail m_connId %u subStream %llu", kTag, m_connId,
               getSubStream());
    m_state = State::kFailed;
    m_handler.reset();
    const bool wasUp = m_lastDataTime != 0;
    logMessage(kLogInfo,
               wasUp ? "%s httplink on interrupted streamId %llu subStream %llu"
                     : "%s httplink on connection failed streamId %llu subStream %llu",
               kTag, streamId(), getSubStream());
    notifyHost(FlvStatusEvent::kP2pDisconnected,
               wasUp ? FlvStatusEvent::kInterrupted : FlvStatusEvent::kNeverConnected);
}

void P2PCdnLongHttp::OnData(std::string_view bytes) {
    if (m_status != kOk) {
        return;  // an error page
    }
    m_lastDataTime = host::tickCount();
    if (!m_handler.recvCdnStreamData(bytes)) {
        giveUp();
    }
}

void P2PCdnLongHttp::OnHeaderComplete() {
    m_status = getStatus();
    m_headerReceived = true;
    countHeader(host::tickCount() - m_requestTime);
    switch (m_status) {
        case kOk:
            onAccepted();
            break;
        case kFound:
            followRedirect();
            break;
        case kInternalError:
        case kUnavailable:
            notifyHost(FlvStatusEvent::kP2pServerError, m_status);
            countError(ErrorType::kServerError);
            generateUrl();
            break;
        case kForbidden:
            notifyHost(FlvStatusEvent::kP2pForbidden, m_status);
            reportForbidden();
            stopReceive();
            break;
        case kBadRequest:
        case kMethodNotAllowed:
            notifyHost(FlvStatusEvent::kP2pBadRequest, m_status);
            reportRefusal();
            stopReceive();
            break;
        default:
            reportRefusal();
    }
}

void P2PCdnLongHttp::onAccepted() {
    stampStage(streamId(), &VideoStageStatics::setHeaderCompleteTime);
    stampStage(streamId(), &VideoStageStatics::setFlvHeader200);
    if (getCookie().empty()) {
        reportFault(
            LinkFault::kNoCookie, ErrorType::kNoCookie,
            formatText("P2PCdnLongHttp Cookie is empty: %u stId %llu subStream %llu url %s %s",
                       m_status, streamId(), getSubStream(), getPublicUrl().c_str(),
                       connectionText("wanip").c_str()));
    } else {
        m_receiver.setCookie(getCookie());
    }
    m_receiver.setCdnIpPort(m_serverIp, m_serverPort);
    logMessage(kLogInfo,
               "%s OnHeaderComplete status %u subStream %llu server_ip %s cookie %s headerLen %u "
               "ConnId %u rtt %s",
               kTag, m_status, getSubStream(), ipToString(m_serverIp).c_str(),
               maskedCookie().c_str(), getHeaderBytes(), getConnId(), proxyRttsText().c_str());
    notifyHost(FlvStatusEvent::kP2pConnected, m_status);
}

void P2PCdnLongHttp::followRedirect() {
    stampStage(streamId(), &VideoStageStatics::setFlvHeader302);
    m_params.m_url = getLocation();
    const HttpUrl target = splitUrl(m_params.m_url);
    HttpRedirectEvent event;
    event.m_uid = m_params.m_uid;
    event.m_port = target.m_port;
    event.m_host = target.m_host;
    host::deliver(event);
    logMessage(kLogInfo, "%s OnHeaderComplete status %u, subStream %llu, location:%s", kTag,
               m_status, getSubStream(), getPublicUrl().c_str());
    // The reconnect window stays, which is what ends a loop of redirects.
    startReceive("");
}

void P2PCdnLongHttp::generateUrl() {
    if (const u64 lastSeq = m_handler.getLastSeq(); lastSeq != 0 && lastSeq != kNoSliceSeq) {
        m_params.m_baseIndex = lastSeq + 1;
    }
    std::string query = formatText("&baseIndex=%llu", m_params.m_baseIndex);
    if (!isFullStream()) {
        query += formatText("&baseSubs=%u&sub=", m_params.m_baseSubs) +
                 subStreamListText(m_params.m_baseSubs, getSubStream());
    }
    query += formatText("&ex1=%u&time=%u", m_ex1, host::tickCount()) + viewerQuery();

    const CdnUrlParts parts = m_receiver.getUrlParts();
    m_params.m_url = parts.url(query);
    logMessage(kLogInfo, "%s generateUrl %s subStream %llu reStartReceive", kTag,
               maskUrl(parts.publicUrl(query)).c_str(), getSubStream());
    closeConnection();
    parseUrl(m_params.m_url);
    connectToHost("");
}

void P2PCdnLongHttp::reportForbidden() const {
    reportFault(LinkFault::kLongPullRefused, ErrorType::kForbidden,
                formatText("P2PCdnLongHttp staus: %u streamId %llu subStream %llu url %s cookie %s "
                           "cooTime %u %s",
                           m_status, streamId(), getSubStream(), getPublicUrl().c_str(),
                           maskedCookie().c_str(), cookieAgeMs(), connectionText("wanip").c_str()));
}

void P2PCdnLongHttp::reportRefusal() const {
    noteFault(LinkFault::kLongPullRefused,
              formatText("P2PCdnLongHttp staus: %u streamId %llu myUid %llu subStream %llu url %s "
                         "cookie %s %s Header %s",
                         m_status, streamId(), p2p::myUid(), getSubStream(), getPublicUrl().c_str(),
                         maskedCookie().c_str(), connectionText("myip").c_str(),
                         getResponseHeader().c_str()));
}

}  // namespace VXMediaTrans
