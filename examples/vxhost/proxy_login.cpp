#include "proxy_login.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

#include <arpa/inet.h>

namespace vxhost {
namespace {

using namespace std::chrono_literals;

// The proxy tells a presenter of its stream by the id that the service gives it.
static_assert(kStreamId == vx::standin::kPresenterStreamId);

constexpr auto kLoginTimeout = 10s;
/// How long the service waits for the proxy to say who presents a stream before it answers the
/// module with what it said last.
constexpr auto kAnswerTimeout = 500ms;
constexpr unsigned long kMaxPort = 65535;

vx::ProxyAddrInfo proxyAddress(const Options& options) {
    const std::size_t colon = options.m_proxy.rfind(':');
    const std::string host = options.m_proxy.substr(0, colon);
    const unsigned long port =
        colon != std::string::npos ? std::strtoul(&options.m_proxy[colon + 1], nullptr, 10) : 0;

    vx::ProxyAddrInfo address;
    const char* dotted = host == "localhost" ? "127.0.0.1" : host.c_str();
    if (inet_pton(AF_INET, dotted, &address.m_ip) != 1 || port == 0 || port > kMaxPort ||
        options.m_udpPort > kMaxPort) {
        throw std::runtime_error("expected --proxy ADDRESS:PORT, such as 127.0.0.1:7000");
    }
    address.m_tcpPorts = {static_cast<vx::u16>(port)};
    address.m_udpPorts = {static_cast<vx::u16>(options.m_udpPort != 0 ? options.m_udpPort : port)};
    return address;
}

/// The groups under which the stream is presented now; null when nobody presents it, or the
/// proxy did not say.
const std::set<vx::StreamGroupId>* presentedGroups(
    const std::optional<vx::standin::PublishedGroups>& published, const std::string& name) {
    if (!published) {
        return nullptr;
    }
    const auto found = published->find(name);
    return found != published->end() && !found->second.empty() ? &found->second : nullptr;
}

}  // namespace

void ProxyLogin::logIn(Host& host, const Options& options, Role role, bool hasVideo,
                       bool hasAudio) {
    const bool isPresenter = role == Role::kPresenter;
    m_host = &host;
    vx::standin::LiveStream stream{kAppId, options.m_streamName, hasVideo, hasAudio};
    if (isPresenter) {
        stream.startTs = vx::standin::newSessionStart();  // each publish is a session of its own
    }
    host.call(vx::standin::makeStreamInfos(stream, kStreamId, isPresenter));
    passIn({vx::standin::makeProxyList(stream, kStreamId, isPresenter, {proxyAddress(options)})});
    waitForLogin(options);
}

void ProxyLogin::logIn(Host& host, const Options& options,
                       const std::vector<std::string>& streamNames) {
    m_proxy = proxyAddress(options);
    const auto published = askPublished({streamNames.begin(), streamNames.end()}, kLoginTimeout);
    if (!published) {
        throw std::runtime_error("the proxy at " + options.m_proxy + " does not answer");
    }
    vx::SetStreamInfosRequest infos;
    std::vector<vx::VideoProxyListRequest> lists;
    vx::u64 streamId = kStreamId;
    for (const std::string& name : streamNames) {
        const vx::standin::LiveStream stream{kAppId, name};
        const vx::SetStreamInfosRequest own = vx::standin::makeStreamInfos(stream, streamId, false);
        if (infos.m_streams.empty()) {
            infos = own;
        } else {
            infos.m_streams.insert(infos.m_streams.end(), own.m_streams.begin(),
                                   own.m_streams.end());
            infos.m_proxyParams.m_streamNames.insert(name);
        }
        // Before a presenter comes, the module watches the groups that the service allocates to
        // the name; the proxy tells it those of the presenter's session when one begins.
        if (const auto* groupIds = presentedGroups(published, name)) {
            m_presentedAtLogin.insert(streamId);
            lists.push_back(
                vx::standin::makeAudienceProxyList(kAppId, name, streamId, *groupIds, {m_proxy}));
        } else {
            lists.push_back(vx::standin::makeProxyList(stream, streamId, false, {m_proxy}));
        }
        ++streamId;
    }
    m_host = &host;
    m_isAudience = true;
    host.call(infos);
    passIn(std::move(lists));
    waitForLogin(options);
}

std::optional<vx::standin::PublishedGroups> ProxyLogin::askPublished(
    const std::set<std::string>& names, std::chrono::milliseconds timeout) const {
    return vx::standin::askPublishedGroups({m_proxy.m_ip, m_proxy.m_udpPorts.front()}, kAppId,
                                           names, timeout);
}

void ProxyLogin::passIn(std::vector<vx::VideoProxyListRequest> lists) {
    const Clock::time_point now = Clock::now();
    for (vx::VideoProxyListRequest& list : lists) {
        {
            const std::lock_guard lock(m_answersLock);
            m_answers[list.m_streamName] = {list, now};
        }
        m_host->call(list);
    }
}

void ProxyLogin::onProxyRequest(const vx::ProxyRequestEvent& request) {
    const vx::VideoProxyParams& params = request.m_params;
    const std::vector<std::string> names =
        params.m_isAnchor ? std::vector{params.m_streamName}
                          : std::vector(params.m_streamNames.begin(), params.m_streamNames.end());
    const std::lock_guard lock(m_answersLock);
    for (const std::string& name : names) {
        const auto found = m_answers.find(name);
        if (found == m_answers.end() || found->second.m_isAwaited) {
            continue;
        }
        // The module asks at once whenever its links run out of addresses, which a proxy that
        // refuses connections makes happen in a moment; the service holds the next answer back.
        found->second.m_isAwaited = true;
        const Clock::time_point due =
            found->second.m_lastGiven + std::chrono::seconds(vx::standin::kRefetchSeconds);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
        m_host->later(std::max(wait, std::chrono::milliseconds(0)), [this, name] { answer(name); });
    }
}

void ProxyLogin::answer(const std::string& streamName) {
    // The service names a stream's presenter as it is now: another session may have begun. A
    // stream that has none at present keeps the groups of its last answer.
    const auto published = m_isAudience ? askPublished({streamName}, kAnswerTimeout) : std::nullopt;
    const std::set<vx::StreamGroupId>* groupIds = presentedGroups(published, streamName);
    vx::VideoProxyListRequest list;
    {
        const std::lock_guard lock(m_answersLock);
        Answer& answer = m_answers.at(streamName);
        if (groupIds != nullptr) {
            answer.m_list = vx::standin::makeAudienceProxyList(
                kAppId, streamName, answer.m_list.m_seqId, *groupIds, {m_proxy});
        }
        answer.m_isAwaited = false;
        answer.m_lastGiven = Clock::now();
        list = answer.m_list;
    }
    m_host->call(list);
}

void ProxyLogin::waitForLogin(const Options& options) {
    const auto deadline = std::chrono::steady_clock::now() + kLoginTimeout;
    while (m_state != vx::ProxyState::kLoggedIn) {
        if (m_state == vx::ProxyState::kLoginFailed) {
            throw std::runtime_error("the proxy refused the login");
        }
        if (isInterrupted() || std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("cannot log in to the proxy at " + options.m_proxy);
        }
        std::this_thread::sleep_for(10ms);
    }
}

void ProxyLogin::onEvent(vx::TransMessage* event) {
    if (const auto* link = vx::recordAs<vx::AudioLinkStateEvent>(event)) {
        // A link that opens its TCP channel again has lost what the proxy held, until the next
        // login. A link error alone says nothing of the kind: a UDP channel that falls silent
        // raises it too, while the TCP channel stays logged in and carries the stream on.
        // The same event tells how a proxy list that the host passed in was taken, which says
        // nothing of the links.
        const bool isLinkLost = link->m_state == vx::ProxyState::kOpening ||
                                link->m_state == vx::ProxyState::kLoginFailed;
        if (link->m_state == vx::ProxyState::kLoggedIn) {
            m_lostSince = Clock::time_point();
            m_hasAskedSinceLoss = false;
        } else if (isLinkLost && m_lostSince.load() == Clock::time_point()) {
            m_lostSince = Clock::now();
        }
        if (link->m_state != vx::ProxyState::kLinkError) {
            m_state = link->m_state;
        }
    } else if (const auto* request = vx::recordAs<vx::ProxyRequestEvent>(event)) {
        m_hasAskedSinceLoss = m_lostSince.load() != Clock::time_point();
        onProxyRequest(*request);
    }
}

std::chrono::steady_clock::duration ProxyLogin::timeWithoutProxy() const {
    const Clock::time_point since = m_lostSince;
    return since != Clock::time_point() && m_hasAskedSinceLoss ? Clock::now() - since
                                                               : Clock::duration::zero();
}

}  // namespace vxhost
