#pragma once

#include <atomic>

#include "host.h"

namespace vxhost {

/// Takes the module to a media proxy. A real host asks its signal service for the stream's proxies
/// and passes the answer in; here the stand-in for that service makes one up from the options.
class ProxyLogin {
public:
    enum class Role { kPresenter, kAudience };

    /// Returns when the proxy has accepted the login; throws when it does not.
    void logIn(Host& host, const Options& options, Role role, bool hasVideo = true);

    /// Give it every event.
    void onEvent(vx::TransMessage* event);

private:
    std::atomic<vx::u32> m_state = vx::ProxyState::kOpening;
};

}  // namespace vxhost
