#pragma once

#include <string>

#include "cdn/slices/p2p_cdn_http.h"
#include "cdn/slices/p2p_cdn_stream_handler.h"
#include "p2p/receiver/p2p_cdn_param.h"

namespace VXMediaTrans {

/// One GET whose body never ends: the slices of a whole stream, or of some of its sub-streams.
///
/// It follows a redirect and asks again after a 500 or 503, with at most three connections in
/// fifteen seconds. It does not restore a connection that breaks: the host is told, and decides.
/// Transport thread only.
class P2PCdnLongHttp final : public P2PCdnHttp {
public:
    /// `ex1` is passed on to the CDN in a URL that the link makes itself.
    P2PCdnLongHttp(P2PReceiver& receiver, P2PCdnParam params, u32 ex1);
    ~P2PCdnLongHttp() override;

    /// `ipText`, unless empty, stands in for resolving the URL's host.
    void startReceive(const std::string& ipText);
    void startReceiveWithIp(u32 ip);
    /// The resolver's answer; 0 when it has none.
    void onHostIpParsed(u32 ip);
    void stopReceive();

    /// Once a second.
    void checkCdnData(u32 now);
    /// Every 100 ms. A signal stream may be silent for long, and its subscribers must hear that
    /// their publisher is still there.
    void dispatchKeepAlive(u32 now) const;

    u64 getSubStream() const { return m_params.m_subStream; }
    /// Without the access token.
    std::string getPublicUrl() const;

private:
    /// Only shown in reports.
    enum class State : u32 { kIdle, kConnecting, kRequestSent, kFailed };

    void onConnect() override;
    void onDisconnect() override;
    void OnHeaderComplete() override;
    void OnData(std::string_view bytes) override;

    void connectToHost(const std::string& ipText);
    void connectTo(u32 ip);
    void closeConnection();
    void giveUp();
    bool isReconnectLimitReached(u32 now);
    void reportSlowConnect(u32 connectTimeMs) const;

    void onAccepted();
    void followRedirect();
    /// Asks again from the slice after the last one.
    void generateUrl();
    void reportForbidden() const;
    void reportRefusal() const;

    bool isFullStream() const;
    bool carries(u32 subStreamIndex) const;
    u32 noDataLimitMs() const;
    void reportNoData(u32 silenceMs);
    void sampleSliceRhythm(u32 now);

    P2PCdnParam m_params;
    const u32 m_ex1;
    P2PCdnStreamHandler m_handler;
    State m_state = State::kIdle;
    bool m_awaitsHostIp = false;
    u32 m_connId = 0;  ///< Counts the lookups of the host; only shown in the log.

    u32 m_reconnectWindowStart = 0;
    u32 m_reconnectCount = 0;
    u32 m_connectStart = 0;
    u32 m_requestTime = 0;
    bool m_headerReceived = false;
    u32 m_status = 0;  ///< Of the last answer.

    u32 m_lastDataTime = 0;
    bool m_noDataReported = false;  ///< Once in the link's life.
    u32 m_rhythmStart = 0;
};

}  // namespace VXMediaTrans
