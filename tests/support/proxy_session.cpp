/*
 * Takes a module from joining a channel to being logged in at its media proxies. The constructor
 * joins and announces the stream, offer hands over a proxy list, and the wait functions follow the
 * module's log until enough connections have logged in. The role given at the start decides on
 * which side the stream and the lists are described.
 */
#include "support/proxy_session.h"

#include <set>
#include <string>

namespace VXMediaTrans {

ProxySession::ProxySession(ModuleHarness& module, Role role, const TestUser& user,
                           const standin::LiveStream& stream, u64 streamId)
    : m_module(module),
      m_role(role),
      m_stream(stream),
      m_streamId(streamId),
      m_linkStates(module.host().record<AudioLinkStateEvent>()) {
    // The stream takes the user's app id before any message is built from it, so the stream infos
    // and later proxy lists agree with the user who joined.
    m_stream.appId = user.m_appId;
    module.join(user);
    module.call(standin::makeStreamInfos(m_stream, streamId, role == kPresenter));
    module.flush();
}

void ProxySession::offer(const std::vector<ProxyAddrInfo>& proxies) {
    m_module.call(standin::makeProxyList(m_stream, m_streamId, m_role == kPresenter, proxies));
}

testing::AssertionResult ProxySession::logIn(const standin::MediaProxy& proxy) {
    return logIn(proxy.address());
}

testing::AssertionResult ProxySession::logIn(const ProxyAddrInfo& proxy) {
    offer({proxy});
    return waitForUdpLogins(1);
}

// Only the UDP ports in the offered address are replaced by the relay's, so other channels still
// reach the proxy directly. The relay is a member because it has to go on forwarding after the
// login.
testing::AssertionResult ProxySession::logInThroughRelay(const standin::MediaProxy& proxy,
                                                         u32 seed) {
    m_relay = std::make_unique<standin::LossyRelay>(platform::Endpoint{proxy.ip(), proxy.udpPort()},
                                                    seed, platform::Endpoint{proxy.ip(), 0});
    ProxyAddrInfo address = proxy.address();
    address.m_udpPorts = {m_relay->port()};
    offer({address});
    return waitForUdpLogins(1);
}

testing::AssertionResult ProxySession::waitForTcpLogins(size_t connections) {
    return waitForLogins("tcp", connections);
}

testing::AssertionResult ProxySession::waitForUdpLogins(size_t connections) {
    return waitForLogins("udp", connections);
}

testing::AssertionResult ProxySession::waitForLogins(const std::string& channel,
                                                     size_t connections) {
    // No event tells of a UDP login, so the log has to. A connection logs in more than once, and
    // its lines differ from another's by the connection id.
    const std::string marker = "video " + channel + " channel login successful";
    // A set counts connections, not lines: if A logs in twice and then B, its size goes 1, 1, 2,
    // and a wait for two ends at B.
    std::set<std::string> seen;
    const auto isLastLogin = [&](const std::string& line) {
        if (const size_t start = line.find(marker); start != std::string::npos) {
            // Only the text from the marker on is kept, since a differing line prefix would make a
            // repeated login look like a new connection.
            seen.insert(line.substr(start));
        }
        return seen.size() >= connections;
    };
    if (!m_module.host().log().waitFor(isLastLogin)) {
        return testing::AssertionFailure()
               << seen.size() << " of " << connections << " logins on " << channel;
    }
    m_module.flush();  // the line is written before the channel turns ready
    return testing::AssertionSuccess();
}

}  // namespace VXMediaTrans
