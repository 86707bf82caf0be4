/*
 * Asks the host for video proxies by event, and asks again when proxies, answers or media fail to
 * arrive. Presenter streams have one request each, audience streams with matching parameters share
 * one, and each kind has its own Backoff. addVideoProxyParams() records a request; the host's
 * answer sets the backoff and the stream's state; onTimer() checks the requests that are due and
 * sends them again or, after three silent checks, falls back to the link manager or the proxy
 * cache. While cached proxies are tried, m_loadingCacheVp is set, and waiting streams resume
 * through onTcpConnected() or checkLoadingCacheVpEnd().
 */
#include "video/link/video_proxy_requester.h"

#include <algorithm>
#include <utility>

#include <vxmediatrans/events/video_link.h>

#include "audio/downlink/play_context.h"
#include "audio/downlink/playout/audio_frame_manager.h"
#include "audio/downlink/pull/audio_pull_play.h"
#include "core/state/proxy_ip_mgr.h"
#include "foundation/host.h"
#include "foundation/log.h"
#include "foundation/random.h"
#include "foundation/sequence.h"
#include "video/downlink/subscribe/subscribe_manager.h"
#include "video/link/link_context.h"
#include "video/link/video_link_manager.h"
#include "video/link/wq_video_link_manager.h"

namespace VXMediaTrans {
namespace {

constexpr const char* kTag = LogTag::kVideoProxyRequester;
/// As an interval it wraps round to a second ago, so a request is due at every check.
constexpr u32 kAlwaysDue = 0xffffffff;
// In an answer to this class 1 means retry now, while the RetryType of VideoProxyFetcher gives 1
// the meaning never, so the codes are not interchangeable.
constexpr u32 kRetryAtOnce = 1;
constexpr u32 kSilentChecksBeforeFallback = 3;
constexpr u32 kLogTicks = 10;

constexpr std::pair<VideoProxyRequester::Reason, const char*> kReasonNames[] = {
    {VideoProxyRequester::kNoAvailableProxy, " NO_AVAILABLE_VP"},
    {VideoProxyRequester::kNoDataReceived, " NO_DATA_RECV"},
    {VideoProxyRequester::kNetworkChanged, " NETWORK_CHG"},
    {VideoProxyRequester::kServerScheduled, " SERVER_SIG_SCHE"},
    {VideoProxyRequester::kProxiesExhausted, " NO_VP_FROM_NORMAL"},
    {VideoProxyRequester::kStreamEnded, " NO_STREAM_EXIT"},
    {VideoProxyRequester::kNoResponse, " NO_RESPONSE"},
    {VideoProxyRequester::kRequestFailed, " REQ_FAIL"},
};

// Joins the names of the set bits, each with its leading space, so kNoAvailableProxy with
// kNoResponse reads " NO_AVAILABLE_VP NO_RESPONSE". A bit without a row in the table is left out
// of the text.
std::string reasonText(u32 reason) {
    std::string text;
    for (const auto& [bit, name] : kReasonNames) {
        if ((reason & bit) != 0) {
            text += name;
        }
    }
    return text;
}

/// Whether the streams of both can be asked for in one request.
bool canShareRequest(const VideoProxyParams& a, const VideoProxyParams& b) {
    return a.m_hostValueA == b.m_hostValueA && a.m_hostValueC == b.m_hostValueC &&
           a.m_hostValueD == b.m_hostValueD && a.m_hostValueE == b.m_hostValueE &&
           a.m_hostValueF == b.m_hostValueF && a.m_hostValueI == b.m_hostValueI &&
           a.m_hostText == b.m_hostText;
}

VideoProxyParams withNames(VideoProxyParams params, std::set<std::string> names) {
    params.m_streamNames = std::move(names);
    return params;
}

/// Whether a watched stream has brought no media for six seconds.
bool receivesNoData(const std::string& streamName) {
    const u64 streamId = streamBooks().getStreamIdByName(streamName, StreamRole::kAudience);
    if (streamId == 0) {
        return true;
    }
    constexpr u32 kSilenceMs = 6000;
    const u32 now = host::tickCount();
    const bool noVideo =
        videoApp().getSubscribeManager().isStampNewerThanPlayed(streamId, now, kSilenceMs);
    const bool noAudio =
        AudioFrameManager::instance()->hasRunLongerThan(streamId, now, kSilenceMs) &&
        audio_play::pullPlay().isHandleOlderThan(streamId, now, kSilenceMs);
    // A stream of any other type is silent only when neither audio nor video comes, so one live
    // track is enough to count as data.
    switch (streamBooks().getStreamMediaType(streamId)) {
        case StreamMediaType::kAudioOnly:
            return noAudio;
        case StreamMediaType::kVideoOnly:
            return noVideo;
        default:
            return noAudio && noVideo;
    }
}

}  // namespace

// A last request at 100000 ms with a 5 s interval falls due at 105000. The sum is a u32 that can
// wrap, hence seqNewer() instead of a plain comparison.
bool VideoProxyRequester::Backoff::isDue(u32 lastRequestTime, u32 now) const {
    return !seqNewer(lastRequestTime + m_intervalSeconds * 1000, now);
}

void VideoProxyRequester::Backoff::setRefetchInterval(u32 seconds) {
    if (seconds != m_intervalSeconds) {
        logMessage(kLogInfo, "%s update video refetch interval from %u to %u, pri:%s", kTag,
                   m_intervalSeconds, seconds, m_name);
        m_intervalSeconds = seconds;
    }
}

void VideoProxyRequester::Backoff::setRefetchIntervalIndex(u32 index) {
    logMessage(kLogInfo, "%s set refetch interval index from %u to %u, pri:%s", kTag, m_index,
               index, m_name);
    m_index = index;
}

// Takes over the wait that the host asks for. A range of 10 to 20 seconds draws from 10 to 19; a
// minimum above the maximum leaves the current interval alone.
void VideoProxyRequester::Backoff::applyAnswer(u32 retryType, u32 minSeconds, u32 maxSeconds) {
    if (retryType == kRetryAtOnce || maxSeconds == kAlwaysDue) {
        setRefetchInterval(kAlwaysDue);
    } else if (minSeconds <= maxSeconds) {
        setRefetchInterval(minSeconds + randomBelow(maxSeconds - minSeconds));
    }
}

// Moves one step along the table and stops at the last entry, where the interval in force stays,
// even one that an answer has set.
void VideoProxyRequester::Backoff::lengthen() {
    if (m_index + 1 < m_table.size()) {
        setRefetchIntervalIndex(m_index + 1);
        applyTable();
    }
}

void VideoProxyRequester::Backoff::reset() {
    m_index = 0;
    m_intervalSeconds = m_table[0];
}

VideoProxyRequester::VideoProxyRequester(VideoLinkManager& owner, WQVideoLinkManager& links)
    : m_owner(owner), m_links(links) {
    reset();
}

// Gives both backoffs the first table entry and forgets the requests. m_requestCounter and
// m_loadingCacheVp keep their values.
void VideoProxyRequester::reset() {
    m_vipBackoff.reset();
    m_normalBackoff.reset();
    m_vipVParamMap.clear();
    m_normalVParamVector.clear();
    logMessage(kLogInfo, "%s reset vip[%u,parmSz:%u], normal[%u,parmSz:%u]", kTag,
               m_vipBackoff.interval(), static_cast<u32>(m_vipVParamMap.size()),
               m_normalBackoff.interval(), static_cast<u32>(m_normalVParamVector.size()));
}

void VideoProxyRequester::addVideoProxyParams(VideoProxyParams params) {
    params.m_added = true;
    if (params.m_isAnchor) {
        m_vipVParamMap[params.m_streamName] = {{params, host::tickCount()}};
    } else {
        addAudienceParams(params);
    }
}

// Joins the streams to the first request with matching parameters, or starts a new one. `target`
// points into the vector, so nothing may add or remove elements between finding it and its last
// use; that is why empty requests are erased at the very end.
void VideoProxyRequester::addAudienceParams(const VideoProxyParams& params) {
    AudienceRequest* target = nullptr;
    for (AudienceRequest& request : m_normalVParamVector) {
        if (canShareRequest(request.params, params)) {
            target = target != nullptr ? target : &request;
            continue;
        }
        for (const std::string& name : params.m_streamNames) {
            if (request.params.m_streamNames.erase(name) != 0) {
                request.states.erase(name);
                break;
            }
        }
    }
    if (target == nullptr) {
        target = &m_normalVParamVector.emplace_back();
        target->params = params;
    }
    // The time belongs to the whole request, so streams that were already in it wait a full
    // interval again too.
    target->lastRequestTime = host::tickCount();
    for (const std::string& name : params.m_streamNames) {
        target->params.m_streamNames.insert(name);
        target->states[name] = State::kRequested;
    }
    // A request that gave up its last stream would go on asking for nothing.
    std::erase_if(m_normalVParamVector, [](const auto& request) { return request.states.empty(); });
}

void VideoProxyRequester::deleteVideoProxyParams(bool isAnchor, const std::string& streamName) {
    logMessage(kLogInfo, "%s deleteVideoProxyParams isAnchor%u, streamName:%s ", kTag, isAnchor,
               streamName.c_str());
    if (isAnchor) {
        const bool found = m_vipVParamMap.erase(streamName) != 0;
        logMessage(kLogInfo, "%s delelteAnchorParams streamName:%s, find:%u", kTag,
                   streamName.c_str(), found);
        return;
    }

    bool found = false;
    for (AudienceRequest& request : m_normalVParamVector) {
        if (request.params.m_streamNames.erase(streamName) != 0) {
            // m_streamNames and states must list the same streams: the first goes out in the
            // request, the second drives the checks and decides whether the request is empty.
            request.states.erase(streamName);
            found = true;
            logMessage(kLogInfo, "%s delete Audience Params, streamName:%s ", kTag,
                       streamName.c_str());
        }
    }
    std::erase_if(m_normalVParamVector, [](const auto& request) { return request.states.empty(); });
    if (!found) {
        logMessage(kLogInfo, "%s not find vpParams", kTag);
    }
}

// The pointer leads into the map. It stays valid while other streams come and go, but not after
// this stream is deleted or reset() runs; adding the stream again overwrites what it points to.
const VideoProxyParams* VideoProxyRequester::getAnchorParamsByStreamName(
    const std::string& streamName) const {
    const auto request = m_vipVParamMap.find(streamName);
    return request == m_vipVParamMap.end() ? nullptr : &request->second.params;
}

void VideoProxyRequester::onRequestPresenterVideoProxyRsp(const std::string& streamName,
                                                          bool success, u32 retryType,
                                                          u32 minSeconds, u32 maxSeconds) {
    logMessage(kLogInfo,
               "%s onRequestPresenterVideoProxyRsp, streamName:%s, isSucess:%d, retryType:%u, "
               "interval[%u,%u]",
               kTag, streamName.c_str(), success, retryType, minSeconds, maxSeconds);
    // The answer sets the interval first. A success then resets just the table index, so the wait
    // that the host asked for stays in force.
    m_vipBackoff.applyAnswer(retryType, minSeconds, maxSeconds);
    onFetchPresenterResult(streamName, success);
}

void VideoProxyRequester::onRequestAudienceVideoProxyRsp(const std::string& streamName,
                                                         bool success, u32 retryType,
                                                         u32 minSeconds, u32 maxSeconds) {
    logMessage(kLogInfo,
               "%s onRequestAudienceVideoProxyRsp, streamName:%s, isSucess:%d, retryType:%u, "
               "interval[%u,%u]",
               kTag, streamName.c_str(), success, retryType, minSeconds, maxSeconds);
    m_normalBackoff.applyAnswer(retryType, minSeconds, maxSeconds);
    onFetchAudienceResult(streamName, success);
}

// All presenter streams share m_vipBackoff, so one stream's success puts the index back for the
// others too. That happens even when the stream itself has been deleted in the meantime.
void VideoProxyRequester::onFetchPresenterResult(const std::string& streamName, bool success) {
    if (success) {
        onSuccess(m_vipBackoff);
    }
    if (const auto request = m_vipVParamMap.find(streamName); request != m_vipVParamMap.end()) {
        request->second.state = success ? State::kAnswered : State::kFailed;
    }
}

void VideoProxyRequester::onFetchAudienceResult(const std::string& streamName, bool success) {
    if (success) {
        onSuccess(m_normalBackoff);
    }
    for (AudienceRequest& request : m_normalVParamVector) {
        if (const auto stream = request.states.find(streamName); stream != request.states.end()) {
            stream->second = success ? State::kAnswered : State::kFailed;
            return;
        }
    }
}

// The counter is shared by both kinds, so an audience success also restarts the numbering of
// presenter requests.
void VideoProxyRequester::onSuccess(Backoff& backoff) {
    backoff.setRefetchIntervalIndex(0);
    m_requestCounter = 0;
}

// Sends without looking at due times or states, and starts the wait of each request anew. A kind
// without streams or without stored requests is skipped.
void VideoProxyRequester::requestAllVideoProxies(u32 reason) {
    const u32 now = host::tickCount();
    requestAllAudienceVideoProxy(now, reason);
    requestAllPresenterVideoProxy(now, reason);
}

void VideoProxyRequester::requestAllPresenterVideoProxy(u32 now, u32 reason) {
    if (!streamBooks().hasPresenterStream()) {
        return;
    }
    if (m_vipVParamMap.empty()) {
        logMessage(kLogInfo, "%s requestAllPresenterVideoProxy m_normalVParamVector.empty ", kTag);
        return;
    }
    for (auto& [name, request] : m_vipVParamMap) {
        request.state = State::kRequested;
        request.lastRequestTime = now;
        // The number is not advanced here, so requests sent together in this way carry the same
        // one; countRequest() advances it for the requests of the timer.
        request.params.m_sequence = m_requestCounter;
        reRequestVideoProxy(request.params, reason);
    }
    m_vipBackoff.applyTable();
}

void VideoProxyRequester::requestAllAudienceVideoProxy(u32 now, u32 reason) {
    if (!streamBooks().hasAudienceStream()) {
        return;
    }
    if (m_normalVParamVector.empty()) {
        logMessage(kLogInfo, "%s requestAllAudienceVideoProxy m_normalVParamVector.empty ", kTag);
        return;
    }
    for (AudienceRequest& request : m_normalVParamVector) {
        for (auto& [name, state] : request.states) {
            state = State::kRequested;
        }
        request.lastRequestTime = now;
        request.params.m_sequence = m_requestCounter;
        reRequestVideoProxy(request.params, reason);
    }
    m_normalBackoff.applyTable();
}

// One draw serves both backoffs, and the times are set to now so that the wait counts from this
// call. Nothing is sent here: when the wait is over, the timer's checks still need a reason to
// ask.
void VideoProxyRequester::refetchAfterRandom(u32 maxSeconds) {
    if (maxSeconds == 0) {
        return;
    }
    const u32 seconds = randomBelow(maxSeconds);
    for (Backoff* backoff : {&m_vipBackoff, &m_normalBackoff}) {
        backoff->setRefetchInterval(seconds);
        backoff->setRefetchIntervalIndex(0);
    }
    const u32 now = host::tickCount();
    for (auto& [name, request] : m_vipVParamMap) {
        request.lastRequestTime = now;
    }
    for (AudienceRequest& request : m_normalVParamVector) {
        request.lastRequestTime = now;
    }
    logMessage(kLogInfo, "%s refetch proxy addr after %u second, max %u second", kTag, seconds,
               maxSeconds);
}

// A connection made while cached proxies are tried lets the waiting streams fetch their group ids
// through m_links. m_loadingCacheVp stays set here; checkLoadingCacheVpEnd() clears it on a later
// tick.
void VideoProxyRequester::onTcpConnected() {
    logMessage(kLogInfo, "%s VideoProxyRequester onTcpConnected, m_loadingCacheVp = %d", kTag,
               m_loadingCacheVp);
    if (!m_loadingCacheVp) {
        return;
    }
    const u32 now = host::tickCount();
    for (auto& [name, request] : m_vipVParamMap) {
        if (request.state == State::kWaitingForCache) {
            request.restart(now);
            m_links.fetchAnchorStreamGroupId(request.params);
        }
    }
    for (AudienceRequest& request : m_normalVParamVector) {
        std::set<std::string> waiting;
        for (const auto& [name, state] : request.states) {
            if (state == State::kWaitingForCache) {
                waiting.insert(name);
            }
        }
        if (!waiting.empty()) {
            request.restart(now);
            m_links.fetchAudienceStreamGroupId(withNames(request.params, std::move(waiting)));
        }
    }
}

void VideoProxyRequester::onTimer(u32 tick, u32 now) {
    checkRequestVPTimer(tick, now);
    if (tick % kLogTicks == 0) {
        logState();
    }
}

void VideoProxyRequester::checkRequestVPTimer(u32 tick, u32 now) {
    // No checks run while the network is down, so the silence of that time does not count towards
    // the fallback.
    if (userInfo().getNetState() == NetState::kDisconnected) {
        if (tick % kLogTicks == 0) {
            logMessage(kLogInfo,
                       "%s VideoProxyRequester checkRequestVPTimer, netState is disconnect so not "
                       "to check",
                       kTag);
        }
        return;
    }
    // Runs before the checks, so a stream released from waiting is already kRequested when it is
    // looked at below.
    checkLoadingCacheVpEnd();

    bool askedForPresenter = false;
    for (auto& [name, request] : m_vipVParamMap) {
        if (m_vipBackoff.isDue(request.lastRequestTime, now)) {
            askedForPresenter |= checkPresenter(request, now);
        }
    }
    if (askedForPresenter) {
        m_vipBackoff.lengthen();
    }

    bool askedForAudience = false;
    for (AudienceRequest& request : m_normalVParamVector) {
        if (m_normalBackoff.isDue(request.lastRequestTime, now)) {
            askedForAudience |= checkAudience(request, now);
        }
    }
    if (askedForAudience) {
        m_normalBackoff.lengthen();
    }
}

// The loading ends when no proxy is available any more or when a TCP channel is ready; the logged
// reason is 1 for the first and 0 for the second. Streams still waiting become kRequested, so
// their next due check counts as no response.
void VideoProxyRequester::checkLoadingCacheVpEnd() {
    if (!m_loadingCacheVp) {
        return;
    }
    const bool noProxyLeft = m_owner.countAvailableProxies() == 0;
    if (!noProxyLeft && !m_links.isAnyChannelReady(Channel::kTcp)) {
        return;
    }
    m_loadingCacheVp = false;
    logMessage(kLogInfo, "%s VideoProxyRequester checkLoadingCacheVpEnd, reason = %d", kTag,
               noProxyLeft);

    const auto stopWaiting = [](State& state) {
        if (state == State::kWaitingForCache) {
            state = State::kRequested;
        }
    };
    for (auto& [name, request] : m_vipVParamMap) {
        stopWaiting(request.state);
    }
    for (AudienceRequest& request : m_normalVParamVector) {
        for (auto& [name, state] : request.states) {
            stopWaiting(state);
        }
    }
}

// Returns whether a request went out, which is what lengthens the backoff. Starting from a count
// of 0, an unanswered request is sent again at the first two checks, and the third falls back
// instead. A failure or an answer clears the count. An answered stream is asked for again only
// when no proxy is available.
bool VideoProxyRequester::checkPresenter(PresenterRequest& request, u32 now) {
    u32 reason = reasonFromPool();
    switch (request.state) {
        case State::kRequested:
            reason |= kNoResponse;
            if (++request.silentChecks >= kSilentChecksBeforeFallback) {
                request.restart(now);
                request.state = fallBack(request.params);
                return false;
            }
            break;
        case State::kFailed:
            reason |= kRequestFailed;
            request.silentChecks = 0;
            break;
        case State::kAnswered:
            request.silentChecks = 0;
            break;
        default:
            break;
    }
    if (reason == 0) {
        return false;
    }
    request.state = State::kRequested;
    countRequest(request, now);
    reRequestVideoProxy(request.params, reason);
    return true;
}

// One request covers several streams, but the one sent again names just those with a reason of
// their own.
bool VideoProxyRequester::checkAudience(AudienceRequest& request, u32 now) {
    u32 reason = reasonFromPool();
    bool hostWasSilent = true;
    std::set<std::string> names;
    for (auto& [name, state] : request.states) {
        // Read before the state is overwritten below. One failed or answered stream shows that the
        // host replied, so the check does not count as silent.
        hostWasSilent = hostWasSilent && state != State::kFailed && state != State::kAnswered;
        const u32 streamReason = reviewStream(name, state);
        if (streamReason != 0) {
            reason |= streamReason;
            state = State::kRequested;
            names.insert(name);
        } else if (state == State::kAnswered) {
            // An answered stream gets one more interval before receivesNoData() is asked about it:
            // this check moves it on, and the next due one tests it.
            state = State::kWatchingData;
        }
    }
    if (reason == 0) {
        return false;
    }

    if (hostWasSilent && ++request.silentChecks >= kSilentChecksBeforeFallback) {
        request.restart(now);
        const State result = fallBack(withNames(request.params, names));
        for (const std::string& name : names) {
            request.states[name] = result;
        }
        return false;
    }
    countRequest(request, now);
    reRequestVideoProxy(withNames(request.params, std::move(names)), reason);
    return true;
}

// kAnswered and kWaitingForCache give 0: the first has only just had its answer, and the second is
// waiting for a cached proxy to connect.
u32 VideoProxyRequester::reviewStream(const std::string& streamName, State state) {
    if (state == State::kRequested) {
        return kNoResponse;
    }
    if (state == State::kFailed) {
        return kRequestFailed;
    }
    if (state == State::kWatchingData && receivesNoData(streamName)) {
        return kNoDataReceived;
    }
    return 0;
}

u32 VideoProxyRequester::reasonFromPool() const {
    return m_owner.countAvailableProxies() == 0 ? u32{kNoAvailableProxy} : 0;
}

// Takes another way when the host stays silent. With proxies at hand it has m_links fetch the
// group id; without any it turns to the cache. A presenter may be left waiting even with an empty
// cache, because checkPresenter() asks again as long as no proxy is available.
VideoProxyRequester::State VideoProxyRequester::fallBack(const VideoProxyParams& params) {
    if (m_owner.countAvailableProxies() == 0) {
        importCacheVp();
        // An audience stream stops waiting only when the loading ends, and an empty cache starts
        // none.
        const bool wouldWaitForEver = !params.m_isAnchor && !m_loadingCacheVp;
        return wouldWaitForEver ? State::kRequested : State::kWaitingForCache;
    }
    if (params.m_isAnchor) {
        m_links.fetchAnchorStreamGroupId(params);
    } else {
        m_links.fetchAudienceStreamGroupId(params);
    }
    return State::kRequested;
}

void VideoProxyRequester::importCacheVp() {
    if (m_loadingCacheVp) {
        return;
    }
    const std::vector<NetAddr> addresses = m_owner.getProxyIPMgr()->importCacheVp();
    if (!addresses.empty()) {
        // Set first: a link whose connect fails at once goes on to the next address only then.
        m_loadingCacheVp = true;
        // The old links and proxy state go before the cached addresses come in. With an empty
        // cache none of this happens, and fallBack() can tell from m_loadingCacheVp.
        m_links.closeAll();
        m_owner.resetProxyState();
        m_owner.addProxyAddrs(addresses);
    }
    logMessage(kLogInfo, "%s VideoProxyRequester importCacheVp success, ip size : %d", kTag,
               static_cast<int>(addresses.size()));
}

// The request gets the number from before the increment: after a success the first one carries 0
// and the next 1. reRequestVideoProxy() logs the counter afterwards, so its line shows 1 for the
// first.
void VideoProxyRequester::countRequest(Request& request, u32 now) {
    request.lastRequestTime = now;
    request.params.m_sequence = m_requestCounter++;
}

// Hands the event to the host; the answer comes back through onRequestPresenterVideoProxyRsp() or
// onRequestAudienceVideoProxyRsp(). The reason goes into the log, not into the event.
void VideoProxyRequester::reRequestVideoProxy(const VideoProxyParams& params, u32 reason) const {
    ProxyRequestEvent event;
    event.m_appId = userInfo().getAppId();
    event.m_params = params;
    host::deliver(event);

    const int streams = params.m_isAnchor ? 1 : static_cast<int>(params.m_streamNames.size());
    logMessage(kLogInfo, "%s reRequestVideoProxy, isAnchor:%d, size:%d, reason %s retry:%u", kTag,
               params.m_isAnchor, streams, reasonText(reason).c_str(), m_requestCounter);
}

// In this line isLinkError means that no TCP link is up, and unuse prints hasConnectAddr().
void VideoProxyRequester::logState() const {
    VxStreamGroupIdBooks& books = streamBooks();
    logMessage(kLogInfo,
               "%s checkVXStream hasPri:%d hasAnchor:%d hasAudience:%d isLinkError:%d "
               "unuse:%d,vip[parmSz:%u], normal[parmSz:%u] retry:%u",
               kTag, books.getStreamGroupIdCount() > 0, books.hasPresenterStream(),
               books.hasAudienceStream(), !m_links.isAnyTcpUp(), m_links.hasConnectAddr(),
               static_cast<u32>(m_vipVParamMap.size()),
               static_cast<u32>(m_normalVParamVector.size()), m_requestCounter);
}

}  // namespace VXMediaTrans
