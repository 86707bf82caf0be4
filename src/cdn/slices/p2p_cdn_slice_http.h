#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>

#include "cdn/slices/p2p_cdn_http.h"
#include "cdn/slices/p2p_cdn_stream_handler.h"
#include "foundation/stats/sample_window_stat.h"
#include "foundation/thread/timer_handler.h"
#include "p2p/receiver/pull_urls.h"

namespace VXMediaTrans {

/// Pulls chosen slices of a stream: those that went missing and those that a quick start skipped.
/// Requests queue up and go out one at a time over one kept connection, which is reopened for as
/// long as the link runs. Where the host allows a second CDN, a failure turns the link to that one
/// or back.
///
/// The operations under "Any thread" serve the resender on the media-task thread; `m_lock` guards
/// what they read and write. All else belongs to the transport thread.
class P2PCdnSliceHttp final : public P2PCdnHttp {
public:
    /// What the link has the transport thread do, by way of a posted request.
    enum class Action : u32 {
        kLinkTimer = 1,
        kResponseTimer = 2,
        kHandleRequest = 3,
    };

    explicit P2PCdnSliceHttp(P2PReceiver& receiver);
    ~P2PCdnSliceHttp() override;

    /// Connects to the server that the long pull has reached.
    void start();
    /// After this the link may be destroyed on any thread.
    void stopSliceHttp();
    void perform(Action action, bool on);
    /// Turns to another server, on the same port.
    void updateParameters(u32 ip, const std::string& cdnUrl);
    void updateToken(const std::string& token);

    // Any thread
    /// `range` names `count` slices by their distances from `baseIndex`.
    void pullSlices(u64 baseIndex, const std::string& range, u32 count);
    u32 getQueueSize() const;
    /// Whether a request is out.
    bool isBusy() const { return m_busy; }
    u32 getHeaderRttAverage() const;

private:
    struct Request {
        u64 m_baseIndex = 0;
        std::string m_range;
        u32 m_sliceCount = 0;
    };

    /// Where the answer to the current request stands.
    enum class Answer { kNone, kAwaited, kSlices, kErrorPage };

    static constexpr u32 kHeaderRttSamples = 10;

    void onConnect() override;
    void onDisconnect() override;
    void OnHeaderComplete() override;
    void OnData(std::string_view bytes) override;
    void OnDataComplete() override;

    void post(Action action, bool on) const;
    void openLink();
    void restart();
    /// Gives up the connection and the request that is out.
    void closeLink();

    void handleRequest();
    /// Keeps the connection, and sends the next request over it.
    void finishRequest();
    void onResponseTimeout();

    void onAccepted(u32 responseTimeMs);
    void onRefused(u32 responseTimeMs);
    void onNotFound();
    void checkSliceCount(u32 received) const;
    void countShortAnswer() const;
    void countRangeError(ErrorType type) const;
    /// Does nothing, and says false, without a second CDN or when the last answer switched too.
    bool switchCdnOnce();
    void switchCdn();
    Request lastRequest() const;

    P2PCdnStreamHandler m_handler;
    CdnUrlParts m_urlParts;
    bool m_inSlaveCdn = false;
    bool m_switched =
        false;  ///< An error has switched the CDN, and no request has succeeded since.

    u32 m_lastOpenTime = 0;
    u32 m_restartWindowStart = 0;
    u32 m_restartCount = 0;

    u32 m_reqId = 0;  ///< Counts the requests sent.
    u32 m_requestTime = 0;
    u32 m_askedSliceCount = 0;
    std::string m_publicUrl;  ///< Of the last request sent, without its query and the token in it.
    Answer m_answer = Answer::kNone;
    u64 m_bodyBytesLeft = 0;
    u32 m_status = 0;  ///< Of the last answer.
    std::atomic<bool> m_busy = false;

    mutable std::mutex m_lock;
    std::deque<Request> m_requestQueue;
    Request m_lastQueued;
    SampleWindowStat m_headerRtts{kHeaderRttSamples};

    TimerBinding m_linkTimer;
    TimerBinding m_responseTimer;
};

}  // namespace VXMediaTrans
