#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "host.h"

namespace vxhost {

/// Takes the module to a media proxy. A real host asks its signal service for the stream's proxies
/// and passes the answer in; here the stand-in for that service makes one up from the options.
class ProxyLogin {
public:
    enum class Role { kPresenter, kAudience };

    /// Returns when the proxy has accepted the login; throws when it does not.
    void logIn(Host& host, const Options& options, Role role, bool hasVideo = true);
    /// The same for an audience of several streams, whose ids count from kStreamId.
    void logIn(Host& host, const Options& options, const std::vector<std::string>& streamNames);

    /// Give it every event.
    void onEvent(vx::TransMessage* event);

private:
    void waitForLogin(const Options& options);

    std::atomic<vx::u32> m_state = vx::ProxyState::kOpening;
};

}  // namespace vxhost
