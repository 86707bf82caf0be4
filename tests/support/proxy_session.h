#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <vxmediatrans/events/proxy.h>

#include "standin/lossy_relay.h"
#include "standin/proxy/media_proxy.h"
#include "standin/proxy/proxy_list.h"
#include "support/module_harness.h"

namespace VXMediaTrans {

/// Takes a module into a channel and on to a stand-in proxy, as a host would, for one stream.
///
///     standin::MediaProxy proxy;
///     LoadedModule module;
///     ProxySession session(module, ProxySession::kPresenter);
///     ASSERT_TRUE(session.logIn(proxy));
class ProxySession {
public:
    enum Role { kPresenter, kAudience };

    static constexpr u64 kStreamId = 0x700000001;

    /// Joins and names the stream, whose app id becomes the user's.
    ProxySession(ModuleHarness& module, Role role, const TestUser& user = {},
                 const standin::LiveStream& stream = {.name = "stream"}, u64 streamId = kStreamId);

    const standin::LiveStream& stream() const { return m_stream; }
    u64 streamId() const { return m_streamId; }
    standin::Recording<AudioLinkStateEvent>& linkStates() { return m_linkStates; }

    /// Passes in a proxy list with these proxies.
    void offer(const std::vector<ProxyAddrInfo>& proxies);
    /// Offers the proxy and waits until both channels are logged in.
    [[nodiscard]] testing::AssertionResult logIn(const standin::MediaProxy& proxy);
    /// The same for a proxy of another process, vxproxy say.
    [[nodiscard]] testing::AssertionResult logIn(const ProxyAddrInfo& proxy);
    /// The same with UDP through `relay()`, which loses nothing until it is told to.
    [[nodiscard]] testing::AssertionResult logInThroughRelay(const standin::MediaProxy& proxy,
                                                             u32 seed = 1);
    standin::LossyRelay& relay() { return *m_relay; }

    /// Waits until so many connections have logged in on TCP, or on UDP, since the module started.
    [[nodiscard]] testing::AssertionResult waitForTcpLogins(size_t connections);
    [[nodiscard]] testing::AssertionResult waitForUdpLogins(size_t connections);

private:
    testing::AssertionResult waitForLogins(const std::string& channel, size_t connections);

    ModuleHarness& m_module;
    const Role m_role;
    standin::LiveStream m_stream;
    const u64 m_streamId;
    standin::Recording<AudioLinkStateEvent>& m_linkStates;
    std::unique_ptr<standin::LossyRelay> m_relay;
};

}  // namespace VXMediaTrans
