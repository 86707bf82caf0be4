// The connection and the request queue. The answers are in p2p_cdn_slice_http_answers.cpp.

#include "cdn/slices/p2p_cdn_slice_http.h"

#include <vxmediatrans/events/cdn.h>

#include "core/media_manager.h"
#include "core/requests/request_poster.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/system/address_utils.h"
#include "foundation/text/masking.h"
#include "p2p/p2p_context.h"
#include "p2p/receiver/p2p_receiver.h"
#include "stats/report/p2p_cdn_statics.h"

namespace VXMediaTrans {
namespace {

// Queues requests for slices and sends the front one whenever the channel is open and no other is
// out. pullSlices only queues and posts an action, which perform carries out on the transport
// thread. After that the queue drains by itself, because onConnect and finishRequest both call
// handleRequest. A lost connection passes through closeLink and restart, while the link timer
// keeps calling openLink in the background.
constexpr const char* kTag = LogTag::kP2pCdnSlice;
constexpr u32 kLinkTimerMs = 2000;
// Holds for every caller of openLink. After an attempt at 0 ms the timer's tick at 2000 is turned
// away, and the one at 4000 connects.
constexpr u32 kMinOpenSpacingMs = 3000;
constexpr u32 kMaxRestarts = 5;
constexpr u32 kResponseTimeoutMs = 2000;
constexpr u32 kMultiCdnResponseTimeoutMs = 1500;
constexpr u32 kLongQueue = 150;
constexpr u32 kRequestsPerWarning = 10;
/// Beyond this the oldest request goes: its slices would come too late to be played.
constexpr u32 kMaxQueue = 1000;

void switchTimer(TimerHandler& timer, bool on, u32 intervalMs) {
    if (on) {
        timer.start(intervalMs);
    } else {
        timer.stop();
    }
}

}  // namespace

P2PCdnSliceHttp::P2PCdnSliceHttp(P2PReceiver& receiver)
    : P2PCdnHttp(receiver),
      m_handler(receiver, nullptr),
      m_urlParts(receiver.getUrlParts()),
      m_linkTimer([this] { openLink(); }),
      m_responseTimer([this] { onResponseTimeout(); }) {}

P2PCdnSliceHttp::~P2PCdnSliceHttp() {
    logMessage(kLogInfo, "%s destroy P2PCdnSliceHttp", kTag);
}

void P2PCdnSliceHttp::start() {
    openLink();
    post(Action::kLinkTimer, true);
}

// The timers are stopped here directly, not by a posted action that would run later, and before
// the link closes, so that no tick opens it again.
void P2PCdnSliceHttp::stopSliceHttp() {
    m_linkTimer.stop();
    m_responseTimer.stop();
    closeLink();
    // Taken only after closeLink, which locks the same non-recursive mutex itself.
    const std::lock_guard lock(m_lock);
    m_requestQueue.clear();
}

void P2PCdnSliceHttp::post(Action action, bool on) const {
    MediaManager::instance()->getRequestPoster()->postSliceHttpStatus(streamId(), on,
                                                                      static_cast<u32>(action));
}

// `on` matters to the two timers only; kHandleRequest ignores it.
void P2PCdnSliceHttp::perform(Action action, bool on) {
    switch (action) {
        case Action::kLinkTimer:
            switchTimer(m_linkTimer, on, kLinkTimerMs);
            break;
        case Action::kResponseTimer:
            // Where the host can be switched, an answer is awaited for 1500 ms instead of 2000.
            switchTimer(
                m_responseTimer, on,
                m_receiver.canSwitchCdnHost() ? kMultiCdnResponseTimeoutMs : kResponseTimeoutMs);
            break;
        case Action::kHandleRequest:
            handleRequest();
            break;
    }
}

// Leaves an open connection alone: the address counts from the next openLink, the URL from the
// next request. A caller that wants to move at once must close the link first, as switchCdn does.
void P2PCdnSliceHttp::updateParameters(u32 ip, const std::string& cdnUrl) {
    m_serverIp = ip;
    m_urlParts.m_cdnUrl = cdnUrl;
    logMessage(kLogInfo, "%s updateParameters %u %s %s", LogTag::kP2pCdn, m_inSlaveCdn,
               ipToString(ip).c_str(), maskUrl(cdnUrl).c_str());
}

// Queued requests hold no URL, so those still waiting go out with the new token.
void P2PCdnSliceHttp::updateToken(const std::string& token) {
    logMessage(kLogInfo, "%s updateToken from %s to %s", LogTag::kP2pCdn,
               maskSecret(m_urlParts.m_antiCode).c_str(), maskSecret(token).c_str());
    m_urlParts.m_antiCode = token;
}

void P2PCdnSliceHttp::openLink() {
    const u32 now = host::tickCount();
    // A m_lastOpenTime of zero means that no attempt was made yet. The unsigned difference stays
    // right when the tick count wraps round.
    if (isChannelOpen() || (m_lastOpenTime != 0 && now - m_lastOpenTime < kMinOpenSpacingMs)) {
        return;
    }
    if (m_serverIp == 0) {
        m_receiver.getCdnIpPort(m_serverIp, m_serverPort);
    }
    // Returns before m_lastOpenTime is set, so an attempt without an address does not hold back
    // the next one.
    if (m_serverIp == 0) {
        logMessage(kLogInfo, "%s openLink no ip use, m_reqId %u", kTag, m_reqId);
        return;
    }
    parseUrl(m_urlParts.m_cdnUrl);  // chooses between TCP and TLS
    // onConnect measures the connect time from here.
    m_lastOpenTime = now;
    openTcpChannel(m_serverIp, {m_serverPort});
    logMessage(kLogInfo, "%s openLink ip %s, port %u m_reqId %u", kTag,
               ipToString(m_serverIp).c_str(), m_serverPort, m_reqId);
}

void P2PCdnSliceHttp::onConnect() {
    logMessage(kLogInfo, "%s onConnect m_reqId %u ConnId %u", kTag, m_reqId, getConnId());
    const u32 connectTimeMs = host::tickCount() - m_lastOpenTime;
    if (connectTimeMs >= kSlowConnectMs) {
        reportDelay(
            LinkFault::kSlowConnect, ErrorType::kSlowConnect,
            formatText(
                "%s onConnect m_reqId %u streamId %llu openTcpLinkTime %u rtt %s flvId %u %s", kTag,
                m_reqId, streamId(), connectTimeMs, proxyRttsText().c_str(), m_receiver.getLineId(),
                connectionText("wanip").c_str()));
    }
    // Sends what was queued while the link was down; pullSlices may have posted its action before
    // the channel was open.
    handleRequest();
}

// OnData also calls this when the handler rejects the bytes, so the channel may still be open.
// closeLink must therefore come before restart, or openLink would return at once.
void P2PCdnSliceHttp::onDisconnect() {
    logMessage(kLogInfo, "%s onDisconnect m_reqId %u ConnId %u", kTag, m_reqId, getConnId());
    post(Action::kResponseTimer, false);
    closeLink();
    restart();
}

void P2PCdnSliceHttp::restart() {
    const u32 now = host::tickCount();
    // The window begins with the first restart, not at fixed times, and the next restart after its
    // end begins a new one with a count of zero.
    if (m_restartWindowStart == 0 || now - m_restartWindowStart >= kReconnectWindowMs) {
        m_restartWindowStart = now;
        m_restartCount = 0;
    }
    // Five restarts in a window call openLink; the sixth only tells the host. A restart counts
    // even if openLink turns it away because of the spacing.
    if (m_restartCount < kMaxRestarts) {
        ++m_restartCount;
        openLink();
        return;
    }
    // The link timer goes on trying.
    logMessage(kLogInfo, "%s restart P2PCdnSliceHttp %u times in %u ms, disconnect link", kTag,
               m_restartCount, kReconnectWindowMs);
    notifyHost(FlvStatusEvent::kP2pDisconnected, m_status);
}

// The request that is out is dropped, not queued again, while waiting requests stay. Setting
// m_answer to kNone also makes a late onResponseTimeout return without effect.
void P2PCdnSliceHttp::closeLink() {
    logMessage(kLogInfo, "%s reset m_reqId %u ConnId %u", kTag, m_reqId, getConnId());
    closeAndReset();
    m_handler.reset();
    m_answer = Answer::kNone;
    m_busy = false;
    const std::lock_guard lock(m_lock);
    m_headerRtts.clear();
}

void P2PCdnSliceHttp::pullSlices(u64 baseIndex, const std::string& range, u32 count) {
    if (p2p::isDebugLogOn()) {
        const std::string text = formatText("baseIndex=%llu&wsRange=", baseIndex) + range;
        logMessage(kLogInfo, "%s pullSlices %s", kTag, text.c_str());
    }
    u32 queueSize = 0;
    {
        const std::lock_guard lock(m_lock);
        // This copy outlives the queue entry, so that switchCdn can ask again after the entry has
        // been taken out.
        m_lastQueued = {baseIndex, range, count};
        if (m_requestQueue.size() == kMaxQueue) {
            m_requestQueue.pop_front();
        }
        m_requestQueue.push_back(m_lastQueued);
        queueSize = static_cast<u32>(m_requestQueue.size());
    }
    // From 150 on, a warning comes at each multiple of ten: 150, 160, 170.
    if (queueSize >= kLongQueue && queueSize % kRequestsPerWarning == 0) {
        logMessage(kLogInfo, "%s Warning! Too much requests! size %u", kTag, queueSize);
    }
    // The request is queued before m_busy is read. If another is still out, finishRequest or the
    // next onConnect will find this one, so no action is needed.
    if (!m_busy) {
        post(Action::kHandleRequest, true);
    }
}

void P2PCdnSliceHttp::handleRequest() {
    Request request;
    {
        const std::lock_guard lock(m_lock);
        // An action may arrive when there is nothing to do, or after another call has sent the
        // request. Testing and claiming m_busy under one lock with the pop keeps it to one request
        // at a time.
        if (m_requestQueue.empty() || m_busy || !isChannelOpen()) {
            return;
        }
        m_busy = true;
        request = std::move(m_requestQueue.front());
        m_requestQueue.pop_front();
    }
    const std::string query = formatText("&baseIndex=%llu&wsRange=", request.m_baseIndex) +
                              request.m_range + "&ex1=0" + viewerQuery();
    ++m_reqId;
    m_requestTime = host::tickCount();
    m_askedSliceCount = request.m_sliceCount;
    m_publicUrl = maskUrl(m_urlParts.publicUrl(query));
    // Must be set for each request: onResponseTimeout acts in this state alone.
    m_answer = Answer::kAwaited;

    resetResponseState();
    parseUrl(m_urlParts.url(query));
    // A request that cannot be sent ends as one that is not answered.
    buildRequest(m_receiver.getCookie());
    post(Action::kResponseTimer, true);
    statics().addSliceResend();
    logMessage(kLogInfo, "%s handleRequest m_reqId %u url %s", kTag, m_reqId, m_publicUrl.c_str());
}

// Resets the input and the parser but leaves the channel open, so the next answer is read from its
// header on. m_busy has to be cleared before handleRequest, which would otherwise return.
void P2PCdnSliceHttp::finishRequest() {
    resetInput();
    HttpProtocol::reset();
    HttpClient::reset();
    m_answer = Answer::kNone;
    m_busy = false;
    handleRequest();
}

P2PCdnSliceHttp::Request P2PCdnSliceHttp::lastRequest() const {
    const std::lock_guard lock(m_lock);
    return m_lastQueued;
}

u32 P2PCdnSliceHttp::getQueueSize() const {
    const std::lock_guard lock(m_lock);
    return static_cast<u32>(m_requestQueue.size());
}

u32 P2PCdnSliceHttp::getHeaderRttAverage() const {
    const std::lock_guard lock(m_lock);
    return m_headerRtts.getAverage();
}

}  // namespace VXMediaTrans
