#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host.h"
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
    /// The same for an audience of several streams, whose ids count from kStreamId. The service
    /// names the groups of a stream only once its presenter has come, so this waits for them all
    /// first; it throws on Ctrl-C or at the end of `--seconds`.
    void logIn(Host& host, const Options& options, const std::vector<std::string>& streamNames);

    /// Whether a watched stream is published with video. Set by the login, before any event of it.
    bool hasVideo(vx::u64 streamId) const { return m_videoStreams.contains(streamId); }

    /// Give it every event.
    void onEvent(vx::TransMessage* event);

    /// Whether a proxy has the user's streams now: it accepted them, and no link has had to open
    /// its TCP channel again since.
    bool isLoggedIn() const { return m_state == vx::ProxyState::kLoggedIn; }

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
    void onProxyRequest(const vx::ProxyRequestEvent& request);
    void answer(const std::string& streamName);
    void waitForLogin(const Options& options);
    static vx::standin::PublishedGroups waitForPresenters(
        const Options& options, const std::vector<std::string>& streamNames);

    Host* m_host = nullptr;
    std::atomic<vx::u32> m_state = vx::ProxyState::kOpening;
    std::mutex m_answersLock;  ///< Guards the answers: requests come on the transport thread.
    std::map<std::string, Answer> m_answers;  ///< By stream name.
    std::set<vx::u64> m_videoStreams;
};

}  // namespace vxhost
