#pragma once

#include <array>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <vxmediatrans/requests/stream.h>

namespace VXMediaTrans {

class VideoLinkManager;
class WQVideoLinkManager;

/// Gets video proxies for the user's streams. The module cannot ask the servers itself, so it
/// keeps the host's requests and hands one back whenever it has to be made again, at growing
/// intervals. When the host stays silent three times, the proxies at hand are asked directly or,
/// if there are none, those of the cache are tried. Transport thread only.
class VideoProxyRequester {
public:
    /// Why a request is repeated. Several can hold at once.
    enum Reason : u32 {
        kNoAvailableProxy = 0x01,
        kNoDataReceived = 0x02,
        kNetworkChanged = 0x04,
        kServerScheduled = 0x08,
        kProxiesExhausted = 0x10,
        kStreamEnded = 0x20,
        kNoResponse = 0x40,
        kRequestFailed = 0x80,
    };

    VideoProxyRequester(VideoLinkManager& owner, WQVideoLinkManager& links);

    void addVideoProxyParams(VideoProxyParams params);
    void deleteVideoProxyParams(bool isAnchor, const std::string& streamName);
    /// Null when the stream has no presenter request. Valid until the requests change.
    const VideoProxyParams* getAnchorParamsByStreamName(const std::string& streamName) const;

    /// A list came through the host, with the bounds of the wait before the next request.
    void onRequestPresenterVideoProxyRsp(const std::string& streamName, bool success, u32 retryType,
                                         u32 minSeconds, u32 maxSeconds);
    void onRequestAudienceVideoProxyRsp(const std::string& streamName, bool success, u32 retryType,
                                        u32 minSeconds, u32 maxSeconds);
    /// A proxy answered directly.
    void onFetchPresenterResult(const std::string& streamName, bool success);
    void onFetchAudienceResult(const std::string& streamName, bool success);

    void requestAllVideoProxies(u32 reason);
    void requestAllAudienceVideoProxy(u32 now, u32 reason);
    void refetchAfterRandom(u32 maxSeconds);
    void onTcpConnected();
    bool isLoadingCacheVp() const { return m_loadingCacheVp; }
    void onTimer(u32 tick, u32 now);
    void reset();

private:
    enum class State {
        kRequested,
        kFailed,
        kAnswered,
        kWatchingData,  ///< Audience only: answered before, and asked for again if no media comes.
        kWaitingForCache,
    };

    /// The growing wait between the requests of one role.
    class Backoff {
    public:
        using Table = std::array<u32, 4>;

        Backoff(const char* name, const Table& seconds) : m_name(name), m_table(seconds) {}

        bool isDue(u32 lastRequestTime, u32 now) const;
        u32 interval() const { return m_intervalSeconds; }
        void setRefetchInterval(u32 seconds);
        void setRefetchIntervalIndex(u32 index);
        void applyAnswer(u32 retryType, u32 minSeconds, u32 maxSeconds);
        void applyTable() { setRefetchInterval(m_table[m_index]); }
        void lengthen();
        void reset();

    private:
        const char* m_name;
        Table m_table;
        u32 m_index = 0;
        u32 m_intervalSeconds = m_table[0];
    };

    struct Request {
        VideoProxyParams params;
        u32 lastRequestTime = 0;
        u32 silentChecks = 0;

        void restart(u32 now) {
            lastRequestTime = now;
            silentChecks = 0;
        }
    };

    struct PresenterRequest : Request {
        State state = State::kRequested;
    };

    struct AudienceRequest : Request {
        /// One entry for each name in the parameters.
        std::map<std::string, State> states;
    };

    void addAudienceParams(const VideoProxyParams& params);
    void requestAllPresenterVideoProxy(u32 now, u32 reason);
    void checkRequestVPTimer(u32 tick, u32 now);
    void checkLoadingCacheVpEnd();
    /// Both return whether the host was asked.
    bool checkPresenter(PresenterRequest& request, u32 now);
    bool checkAudience(AudienceRequest& request, u32 now);
    /// The reason to ask for an audience stream again; 0 when there is none.
    static u32 reviewStream(const std::string& streamName, State state);
    u32 reasonFromPool() const;
    State fallBack(const VideoProxyParams& params);
    void importCacheVp();
    void countRequest(Request& request, u32 now);
    void reRequestVideoProxy(const VideoProxyParams& params, u32 reason) const;
    void onSuccess(Backoff& backoff);
    void logState() const;

    VideoLinkManager& m_owner;
    WQVideoLinkManager& m_links;
    Backoff m_vipBackoff{"VIP", {2, 5, 5, 20}};
    Backoff m_normalBackoff{"NORMAL", {2, 5, 5, 30}};
    u32 m_requestCounter = 0;  ///< Requests since the last success.
    bool m_loadingCacheVp = false;
    std::vector<AudienceRequest> m_normalVParamVector;
    std::map<std::string, PresenterRequest> m_vipVParamMap;  ///< By stream name.
};

}  // namespace VXMediaTrans
