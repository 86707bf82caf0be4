// The life of a sliced stream at the CDN and its proxy, on a clock that the tests move.

#include <gmock/gmock.h>

#include <vxmediatrans/vxmediatrans.h>

#include "protocol/messages/cdn_proxy.h"
#include "support/eventually.h"
#include "support/p2p_session.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using p2p_session::kStreamId;
using standin::MediaProxy;

class P2PReceiverTest : public testing::Test {
protected:
    void SetUp() override { m_module.join(); }

    /// Returns once the proxy has taken the stream's register.
    void openAndRegister(u32 codeRate) {
        const CdnGroupId group = p2p_session::groupId(codeRate);
        // An earlier stream's login would otherwise satisfy the last wait at once. The registers
        // need no clearing, because they are matched by group id.
        m_states.clear();
        p2p_session::openStream(m_module, m_cdn.baseUrl(), codeRate);
        p2p_session::passCdnProxies(m_module, {m_proxy.address()}, group);
        // A fatal failure here leaves this helper but not the test that called it, which then goes
        // on.
        ASSERT_TRUE(
            m_registers.waitFor([&](auto& got) { return got.message.m_cdnGroupId == group; }));
        ASSERT_TRUE(m_states.waitFor([](auto& s) { return s.m_state == ProxyState::kLoggedIn; }));
    }

    MediaProxy m_proxy;
    RunningModule m_module;
    standin::SliceCdn m_cdn{m_module.host().clock(), standin::programme::Kind::kMedia, kStreamId};

    template <typename Message>
    using Messages = standin::Recording<standin::Received<Message>>;
    // Recording begins while the fixture is built, before SetUp joins, so no early message is
    // missed.
    Messages<PCdnP2PUserRegister>& m_registers = m_proxy.record<PCdnP2PUserRegister>();
    Messages<PCdnP2PUserUnregister>& m_unregisters = m_proxy.record<PCdnP2PUserUnregister>();
    standin::Recording<CdnProxyStateEvent>& m_states = m_module.host().record<CdnProxyStateEvent>();
};

TEST_F(P2PReceiverTest, ASecondSetUpOfALiveStreamEndsTheFirstOne) {
    // The rates differ so that each set-up has its own group id, by which the unregisters below
    // are told apart.
    constexpr u32 kFirstRate = 2'900'000;
    constexpr u32 kSecondRate = 3'000'000;
    const auto isOnlyFullPull = [this] { return m_cdn.fullPullCount() == 1; };
    openAndRegister(kFirstRate);
    ASSERT_TRUE(eventually(isOnlyFullPull));

    openAndRegister(kSecondRate);
    ASSERT_TRUE(m_unregisters.waitForFirst());
    EXPECT_EQ(m_unregisters.all().front().message.m_cdnGroupId, p2p_session::groupId(kFirstRate));
    // The first pull ends, the second begins.
    EXPECT_TRUE(eventually([&] {
        // One full pull is also what the first set-up had, so the count alone could pass too
        // early. Two requests with quickTime show that the second pull has really begun.
        return isOnlyFullPull() && m_cdn.requests().count([](auto& got) {
            return got.query.contains("quickTime");
        }) == 2;
    }));

    CloseStreamRequest close;
    close.m_streamId = kStreamId;
    m_module.call(close);
    // Counts the unregister of the first set-up as well, so the one caused by closing is at index
    // 1.
    ASSERT_TRUE(m_unregisters.waitForCount(2));
    EXPECT_EQ(m_unregisters.all()[1].message.m_cdnGroupId, p2p_session::groupId(kSecondRate));
    EXPECT_TRUE(eventually([this] { return m_cdn.fullPullCount() == 0; }));
}

}  // namespace
}  // namespace VXMediaTrans
