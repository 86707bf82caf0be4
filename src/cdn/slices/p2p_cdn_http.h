#pragma once

#include <string>

#include "net/http/http_client.h"

namespace VXMediaTrans {

class P2PCdnStatics;
class P2PReceiver;

/// What the two kinds of slice pull share: their stream, their server, and the ways in which they
/// make a fault known.
class P2PCdnHttp : public HttpClient {
public:
    /// The fault that the stream's next report names.
    enum class LinkFault : u32 {
        kNoData = 1,
        kLongPullRefused = 2,
        kRangePullRefused = 3,
        kResponseTimeout = 5,
        kSlowConnect = 6,
        kTooMuchData = 7,
        kNoCookie = 9,
        kNoStreamId = 15,
    };

    /// The type of a "video.p2pError" metric.
    enum class ErrorType : u32 {
        kNoData = 1,
        kForbidden = 2,
        kServerError = 3,
        kRangeNotFound = 4,
        kResponseTimeout = 5,
        kSlowConnect = 6,
        kTooMuchData = 7,
        kNoCookie = 9,
        kNoStreamId = 11,
    };

    u32 getServerIp() const { return m_serverIp; }

    /// Logs the text, keeps it for the next report, counts it and sends the error metric.
    void reportFault(LinkFault fault, ErrorType type, const std::string& text) const;

protected:
    // HTTP status codes.
    static constexpr u32 kOk = 200;
    static constexpr u32 kFound = 302;
    static constexpr u32 kBadRequest = 400;
    static constexpr u32 kForbidden = 403;
    static constexpr u32 kNotFound = 404;
    static constexpr u32 kMethodNotAllowed = 405;
    static constexpr u32 kInternalError = 500;
    static constexpr u32 kBadGateway = 502;
    static constexpr u32 kUnavailable = 503;

    static constexpr u32 kSlowConnectMs = 1000;
    /// Both kinds limit their reconnects within this time.
    static constexpr u32 kReconnectWindowMs = 15000;

    explicit P2PCdnHttp(P2PReceiver& receiver);

    u64 streamId() const;
    P2PCdnStatics& statics() const;

    /// As reportFault(), for a delay. That is blamed on the CDN only while the pings to the CDN
    /// proxy show that the viewer's own network is sound.
    void reportDelay(LinkFault fault, ErrorType type, const std::string& text) const;
    /// Logs the text and keeps it for the next report.
    void noteFault(LinkFault fault, const std::string& text) const;
    /// Counts an error and sends its metric.
    void countError(ErrorType type) const;
    /// Counts the header's bytes and the time that it took to come.
    void countHeader(u32 responseTimeMs) const;
    /// Tells the host; `status` is one of FlvStatusEvent's.
    void notifyHost(u32 status, u32 httpCode) const;

    // Pieces of the fault texts.
    std::string proxyRttsText() const;
    std::string maskedCookie() const;
    u32 cookieAgeMs() const;
    /// "server_ip 10.0.0.1:80 ConnId 7 <label> <the viewer's public address>".
    std::string connectionText(const char* wanIpLabel) const;
    static std::string wanIpText();
    /// The end of every pull URL: "&u=...&t=...&sv=...".
    std::string viewerQuery() const;

    P2PReceiver& m_receiver;
    u32 m_serverIp = 0;
    u16 m_serverPort = 0;

private:
    void sendErrorMetric(ErrorType type) const;
};

}  // namespace VXMediaTrans
