// What becomes of a request for single slices: its answer, or its time-out.

#include "cdn/slices/p2p_cdn_slice_http.h"
#include "core/media_manager.h"
#include "core/requests/request_poster.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "p2p/p2p_context.h"
#include "p2p/receiver/p2p_receiver.h"
#include "stats/report/p2p_cdn_statics.h"
#include "stats/video/stream/video_play_statics.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/video_app_manager.h"

namespace VXMediaTrans {
namespace {

// Takes the answer to a slice request from its header to its end, or deals with its absence. A 200
// with a body feeds the stream handler until the announced length is used up; then finishRequest
// sends the next request over the same connection. Refusals and time-outs either turn to the other
// CDN, which queues a request again, or reopen the connection, except that a 404 without a switch
// keeps it. m_answer tells OnData, OnDataComplete and the time-out which of these stages the
// request is in.
constexpr const char* kTag = LogTag::kP2pCdnSlice;
constexpr u32 kMaxHeaderRttMs = 4000;
/// The most that a CDN is expected to put into one slice.
constexpr u64 kUsualMaxSliceBytes = 1228;

}  // namespace

void P2PCdnSliceHttp::OnHeaderComplete() {
    // The stop is only posted, so the timer may still fire once; by then m_answer must no longer
    // be kAwaited, which the branches below see to.
    post(Action::kResponseTimer, false);
    m_status = getStatus();
    m_bodyBytesLeft = getContentLength();
    const u32 responseTimeMs = host::tickCount() - m_requestTime;
    // An answer after exactly 4000 ms still enters the average; a slower one is left out, so that
    // a single stall does not distort it.
    if (responseTimeMs <= kMaxHeaderRttMs) {
        const std::lock_guard lock(m_lock);
        m_headerRtts.add(responseTimeMs);
    }
    countHeader(responseTimeMs);
    if (m_status == kOk) {
        onAccepted(responseTimeMs);
    } else {
        onRefused(responseTimeMs);
    }
}

void P2PCdnSliceHttp::onAccepted(u32 responseTimeMs) {
    // Any 200 makes the next error free to switch the CDN again, even one with an empty body.
    m_switched = false;
    if (getCookie().empty()) {
        reportFault(LinkFault::kNoCookie, ErrorType::kNoCookie,
                    formatText("%s Cookie is empty: %u streamId %llu m_reqId %u flvId %u url %s %s",
                               kTag, m_status, streamId(), m_reqId, m_receiver.getLineId(),
                               m_publicUrl.c_str(), connectionText("wanip").c_str()));
    } else {
        // Kept in the receiver because handleRequest takes the cookie for its next request from
        // there.
        m_receiver.setCookie(getCookie());
    }

    const u64 length = getContentLength();
    // With no body there is nothing to wait for in OnData, so the request ends here and the next
    // one goes out.
    if (length == 0) {
        logMessage(kLogInfo,
                   "%s P2PCdnSliceHttp header status 200, HeartBeat length_is_set %u length %llu "
                   "m_reqId %u rtt %u cookie %s",
                   kTag, hasContentLength(), length, m_reqId, responseTimeMs,
                   maskedCookie().c_str());
        finishRequest();
        return;
    }
    m_answer = Answer::kSlices;
    // Drops what an earlier answer left in the handler, so that its bytes do not mix with this
    // body.
    m_handler.reset();
    logMessage(kLogInfo,
               "%s P2PCdnSliceHttp header status 200, content_length %llu m_reqId %u rtt %u cookie "
               "%s headerLen %d",
               kTag, length, m_reqId, responseTimeMs, maskedCookie().c_str(), getHeaderBytes());
    // For three slices the bound is 3 * 1228 = 3684 bytes. A longer body is reported and counted,
    // but still read in full.
    if (length > m_askedSliceCount * kUsualMaxSliceBytes) {
        noteFault(LinkFault::kTooMuchData,
                  formatText("%s recv too much data %llu slice num %u strId %llu m_reqId %u rtt %u "
                             "flvId %u url %s cookie %s %s",
                             kTag, length, m_askedSliceCount, streamId(), m_reqId, responseTimeMs,
                             m_receiver.getLineId(), m_publicUrl.c_str(), maskedCookie().c_str(),
                             connectionText("wanip").c_str()));
        countRangeError(ErrorType::kTooMuchData);
    }
}

void P2PCdnSliceHttp::onRefused(u32 responseTimeMs) {
    noteFault(
        LinkFault::kRangePullRefused,
        formatText("%s P2PCdnSliceHttp header status %u streamId %llu myUid %llu m_reqId %u "
                   "rtt %u flvId %u url %s cookie %s cooTime %u %s Header %s",
                   kTag, m_status, streamId(), p2p::myUid(), m_reqId, responseTimeMs,
                   m_receiver.getLineId(), m_publicUrl.c_str(), maskedCookie().c_str(),
                   cookieAgeMs(), connectionText("myip").c_str(), getResponseHeader().c_str()));
    switch (m_status) {
        case kNotFound:
            onNotFound();
            // Skips the closing below: onNotFound has either switched already or wants the
            // connection kept.
            return;
        // A 403 is counted but does not try the other CDN; the connection is closed and opened
        // again.
        case kForbidden:
            countRangeError(ErrorType::kForbidden);
            break;
        case kInternalError:
        case kBadGateway:
        case kUnavailable:
            countRangeError(ErrorType::kServerError);
            // After a switch the link is already closed and a request queued again, so closing and
            // restarting here would be one time too many.
            if (switchCdnOnce()) {
                return;
            }
            break;
        default:
            break;
    }
    // The refused request is not sent again; the new connection serves what still waits in the
    // queue.
    closeLink();
    restart();
}

void P2PCdnSliceHttp::onNotFound() {
    MediaManager::instance()->getRequestPoster()->onCdnP2PNotifyHttp404(
        p2p::myUid(), streamId(), m_serverIp, m_receiver.getLineId(), lastRequest().m_baseIndex);
    // A 404 counts twice, as an error and as a short answer, since none of its slices came.
    countRangeError(ErrorType::kRangeNotFound);
    countShortAnswer();
    if (!switchCdnOnce()) {
        // The connection is kept, so the next answer begins only behind this one's body.
        m_answer = Answer::kErrorPage;
    }
}

void P2PCdnSliceHttp::OnData(std::string_view bytes) {
    // Bytes of an error page skip the handler and are only counted off below. If the handler
    // rejects slice data, the rest of the body is of no use, so the connection is treated as lost.
    if (m_answer == Answer::kSlices && !m_handler.recvCdnStreamData(bytes)) {
        onDisconnect();
        return;
    }
    // Without an announced length the end cannot be counted out here and has to come through a
    // call of OnDataComplete from the HTTP layer.
    if (!hasContentLength()) {
        return;
    }
    // With 3000 bytes left, two pieces of 1400 leave 200. A third piece of 200 is not smaller than
    // that, so it completes the answer.
    if (bytes.size() < m_bodyBytesLeft) {
        m_bodyBytesLeft -= bytes.size();
        return;
    }
    if (bytes.size() > m_bodyBytesLeft) {
        logMessage(kLogInfo, "%s OnData content buffer overflow left %u len %u", kTag,
                   static_cast<u32>(m_bodyBytesLeft), static_cast<u32>(bytes.size()));
    }
    OnDataComplete();
}

void P2PCdnSliceHttp::OnDataComplete() {
    // The end of an error page is not checked for slices; it only frees the connection for the
    // next request.
    if (m_answer == Answer::kSlices) {
        checkSliceCount(m_handler.logRangeAnswer(m_reqId));
    }
    finishRequest();
}

// Too few slices count as a miss in the statistics, too many are only logged. Neither asks for
// anything again.
void P2PCdnSliceHttp::checkSliceCount(u32 received) const {
    if (received < m_askedSliceCount) {
        countShortAnswer();
    } else if (received > m_askedSliceCount) {
        logMessage(kLogInfo, "%s Err! isShortOfSlice send %u-%u recv %u-%u", kTag, m_reqId,
                   m_askedSliceCount, m_reqId, received);
    }
}

void P2PCdnSliceHttp::countShortAnswer() const {
    statics().addSliceResendMiss();
    p2p::app().getSubscribeManager().withStream(
        streamId(), [](StreamManager& stream) { stream.getPlayStatics().incSliceRequest(); });
}

void P2PCdnSliceHttp::countRangeError(ErrorType type) const {
    countError(type);
    statics().addSliceResendError();
}

void P2PCdnSliceHttp::onResponseTimeout() {
    m_responseTimer.stop();
    if (m_answer != Answer::kAwaited) {
        return;  // the answer has come, and the order to stop the timer is still queued
    }
    const bool multiCdn = m_receiver.canSwitchCdnHost();
    reportDelay(LinkFault::kResponseTimeout, ErrorType::kResponseTimeout,
                formatText("%s onResponseTimeout  streamId %llu m_reqId %u reqRtt %u rtt %s flvId "
                           "%u url %s cookie %s %s bMultiCdn %u bInSlaveCdn %u",
                           kTag, streamId(), m_reqId, host::tickCount() - m_requestTime,
                           proxyRttsText().c_str(), m_receiver.getLineId(), m_publicUrl.c_str(),
                           maskedCookie().c_str(), connectionText("wanip").c_str(), multiCdn,
                           m_inSlaveCdn));
    statics().addSliceResendTimeout();
    p2p::app().getSubscribeManager().withStream(
        streamId(), [](StreamManager& stream) { stream.getPlayStatics().incSliceTimeout(); });
    // Calls switchCdn directly, so m_switched neither prevents this switch nor is set by it: each
    // time-out changes the CDN.
    if (multiCdn) {
        switchCdn();
    } else {
        closeLink();
        // Calls openLink rather than restart, so a time-out does not use up one of the five
        // restarts. If the last attempt was less than three seconds ago, the link timer has to
        // open the link later.
        openLink();
    }
}

bool P2PCdnSliceHttp::switchCdnOnce() {
    if (m_switched || !m_receiver.canSwitchCdnHost()) {
        return false;
    }
    // Keeps two failing CDNs from passing a request back and forth: a 500 from the first switches,
    // a 500 from the second returns false, and onRefused then reopens the link there.
    m_switched = true;
    switchCdn();
    return true;
}

void P2PCdnSliceHttp::switchCdn() {
    // Comes first because it clears m_busy; otherwise pullSlices below would queue the request
    // without posting an action to send it. The repeated request goes to the back of the queue,
    // behind those that already wait.
    closeLink();
    m_inSlaveCdn = !m_inSlaveCdn;
    m_receiver.updateSliceHttpParameters(m_inSlaveCdn);
    const Request request = lastRequest();
    pullSlices(request.m_baseIndex, request.m_range, request.m_sliceCount);
}

}  // namespace VXMediaTrans
