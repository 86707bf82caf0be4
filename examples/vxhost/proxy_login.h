#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host.h"
#include "standin/proxy/proxy_list.h"
#include "standin/proxy/stream_directory.h"

namespace vxhost {

/// Takes the module to a media proxy, and answers each time the module asks for proxies again.
/// A real host asks its signal service for the stream's proxies and passes the answer in; here the
/// stand-in for that service makes one up from the options, and gives it again when asked again.
class ProxyLogin {
public:
    enum class Role { kPresenter, kAudience };

    /// Returns when the proxy has accepted the login; throws when it does not. A presenter names
    /// the kinds of media that it publishes.
    void logIn(Host& host, const Options& options, Role role, bool hasVideo = true,
               bool hasAudio = true);
    /// The same for an audience of several streams, whose ids count from kStreamId, at once,
    /// whether or not they have a presenter yet.
    void logIn(Host& host, const Options& options, const std::vector<std::string>& streamNames);

    /// Whether the service named a presenter of the watched stream at the login.
    bool wasPresentedAtLogin(vx::u64 streamId) const {
        return m_presentedAtLogin.contains(streamId);
    }

    /// Give it every event.
    void onEvent(vx::TransMessage* event);

    /// Whether a proxy has the user's streams now: it accepted them, and no link has had to open
    /// its TCP channel again since.
    bool isLoggedIn() const { return m_state == vx::ProxyState::kLoggedIn; }

    /// How long the module has been without its proxy: since a link had to open its TCP channel
    /// again, when the module has asked for proxies since, as it does once its links have no
    /// address left to try. Zero while a proxy has the streams, or the module still tries one.
    std::chrono::steady_clock::duration timeWithoutProxy() const;

private:
    using Clock = std::chrono::steady_clock;

    /// The service's answer for one stream, which it gives no sooner than the wait that its last
    /// answer asked for.
    struct Answer {
        vx::VideoProxyListRequest m_list;
        Clock::time_point m_lastGiven;
        bool m_isAwaited = false;  ///< A request came, and its answer is on the way.
    };

    void passIn(std::vector<vx::VideoProxyListRequest> lists);
    /// Asks the proxy, as the service knows it, who presents these streams now.
    std::optional<vx::standin::PublishedGroups> askPublished(
        const std::set<std::string>& names, std::chrono::milliseconds timeout) const;
    void onProxyRequest(const vx::ProxyRequestEvent& request);
    void answer(const std::string& streamName);
    void waitForLogin(const Options& options);

    Host* m_host = nullptr;
    vx::ProxyAddrInfo m_proxy;
    bool m_isAudience = false;             ///< Its answers name the presenters of now.
    std::set<vx::u64> m_presentedAtLogin;  ///< Watched streams, by id; set before any event.
    std::atomic<vx::u32> m_state = vx::ProxyState::kOpening;
    /// Since when a link has been opening again or refused, with no login since; the epoch while
    /// logged in.
    std::atomic<Clock::time_point> m_lostSince{};
    std::atomic<bool> m_hasAskedSinceLoss = false;
    std::mutex m_answersLock;  ///< Guards the answers: requests come on the transport thread.
    std::map<std::string, Answer> m_answers;  ///< By stream name.
};

}  // namespace vxhost
