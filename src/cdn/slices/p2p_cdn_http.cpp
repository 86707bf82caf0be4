#include "cdn/slices/p2p_cdn_http.h"

#include "cdn/proxy/cdn_link_manager.h"
#include "core/link_manager.h"
#include "core/state/vx_user_info.h"
#include "core/threads/transport_thread.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "foundation/text/masking.h"
#include "p2p/p2p_context.h"
#include "p2p/receiver/p2p_receiver.h"
#include "stats/report/p2p_cdn_statics.h"
#include "stats/report/statics_via_sig.h"
#include "video/link/video_link_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kGoodProxyRttMs = 60;
constexpr u32 kTolerableProxyRttMs = 120;

const CdnLinkManager& proxyLinks() {
    return LinkManager::instance()->getVideoLinkManager()->getCdnLinkManager();
}

}  // namespace

P2PCdnHttp::P2PCdnHttp(P2PReceiver& receiver)
    : HttpClient(TransportThread::instance()), m_receiver(receiver) {}

u64 P2PCdnHttp::streamId() const {
    return m_receiver.getStreamId();
}

P2PCdnStatics& P2PCdnHttp::statics() const {
    return m_receiver.getP2PCdnStatics();
}

void P2PCdnHttp::reportFault(LinkFault fault, ErrorType type, const std::string& text) const {
    noteFault(fault, text);
    countError(type);
}

void P2PCdnHttp::reportDelay(LinkFault fault, ErrorType type, const std::string& text) const {
    const u32 averageRttMs = proxyLinks().getUdpRttAverage(streamId(), host::tickCount());
    const u32 lastRttMs = proxyLinks().getUdpLastRtt(streamId());
    logMessage(kLogInfo, "%s", text.c_str());
    if (averageRttMs < kGoodProxyRttMs && lastRttMs < kGoodProxyRttMs) {
        m_receiver.setLinkStatus(static_cast<u32>(fault), text);
    }
    statics().addP2pError();
    if (lastRttMs <= kTolerableProxyRttMs) {
        sendErrorMetric(type);
    }
}

void P2PCdnHttp::noteFault(LinkFault fault, const std::string& text) const {
    logMessage(kLogInfo, "%s", text.c_str());
    m_receiver.setLinkStatus(static_cast<u32>(fault), text);
}

void P2PCdnHttp::countError(ErrorType type) const {
    statics().addP2pError();
    sendErrorMetric(type);
}

void P2PCdnHttp::sendErrorMetric(ErrorType type) const {
    StaticsViaSig::reportP2PError(streamId(), static_cast<u32>(type), m_receiver.getLineId());
}

void P2PCdnHttp::countHeader(u32 responseTimeMs) const {
    m_receiver.addHttpResponseTime(responseTimeMs);
    statics().addCdnTotalFlow(getHeaderBytes());
    statics().addHttpHeaderFlow(getHeaderBytes());
}

void P2PCdnHttp::notifyHost(u32 status, u32 httpCode) const {
    m_receiver.notifyP2pHttpStatus(status, httpCode, ipToString(m_serverIp));
}

std::string P2PCdnHttp::proxyRttsText() const {
    return proxyLinks().getTcpRttsText(streamId());
}

std::string P2PCdnHttp::maskedCookie() const {
    return maskSecret(m_receiver.getCookie());
}

u32 P2PCdnHttp::cookieAgeMs() const {
    return host::tickCount() - m_receiver.getCookieTime();
}

std::string P2PCdnHttp::connectionText(const char* wanIpLabel) const {
    return formatText("server_ip %s:%u ConnId %d %s %s", ipToString(m_serverIp).c_str(),
                      m_serverPort, getConnId(), wanIpLabel, wanIpText().c_str());
}

std::string P2PCdnHttp::wanIpText() {
    return ipToString(p2p::user().getWanIp());
}

std::string P2PCdnHttp::viewerQuery() const {
    return formatText("&u=%llu&t=%u&sv=%u", m_receiver.getUrlUid(), p2p::user().getUrlClientType(),
                      p2p::user().getTransVersion());
}

}  // namespace VXMediaTrans
