#include "video/link/video_link_manager.h"

#include <gtest/gtest.h>

#include "core/link_manager.h"
#include "core/state/vx_user_info.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/video_link.h"
#include "support/arrived.h"
#include "support/proxy_session.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

class VideoLinkManagerTest : public testing::Test {
protected:
    static VideoLinkManager& links() { return *LinkManager::instance()->getVideoLinkManager(); }

    // The session holds a reference to the module, so it is declared after it and destroyed first;
    // the proxy outlives both.
    standin::MediaProxy m_proxy;
    RunningModule m_module;
    ProxySession m_session{m_module, ProxySession::kPresenter};
};

TEST_F(VideoLinkManagerTest, MediaFallsBackToTcpWhileUdpIsNotReady) {
    auto& packets = m_proxy.record<PStreamData3>();
    EXPECT_EQ(links().send(PStreamData3{}), 0U);

    // Set before the offer, so that no UDP answer can make that path ready and only TCP is left.
    m_proxy.m_ignoresUdp = true;
    m_session.offer({m_proxy.address()});
    ASSERT_TRUE(m_session.waitForTcpLogins(1));
    EXPECT_GT(links().send(PStreamData3{}), 0U);
    EXPECT_TRUE(arrived(packets.waitForFirst()).peer.isTcp());
}

TEST_F(VideoLinkManagerTest, MediaGoesOnUdpAndMessagesWithoutARouteNowhere) {
    auto& packets = m_proxy.record<PStreamData3>();
    ASSERT_TRUE(m_session.logIn(m_proxy));
    EXPECT_GT(links().send(PStreamData3{}), 0U);
    EXPECT_FALSE(arrived(packets.waitForFirst()).peer.isTcp());
    // Both return 0 although a link is ready: this login has no link 2, and the second message
    // finds no route by default.
    EXPECT_EQ(links().send(PStreamData3{}, /*linkId=*/2), 0U);
    EXPECT_EQ(links().send(PVideoProxyTestRes{}), 0U);
}

TEST_F(VideoLinkManagerTest, TheTimeoutsOfAnyLinkAreThoseOfTheReadyOne) {
    ASSERT_TRUE(m_session.logIn(m_proxy));
    links().updateLinkRto(200, links().getBestLinkId());
    const u32 timeout = links().getLinkRto(links().getBestLinkId());
    EXPECT_GT(timeout, 0U);
    EXPECT_EQ(links().getLinkRto(VideoLinkManager::kAnyLink), timeout);
}

TEST_F(VideoLinkManagerTest, TheCellularLinkComesAndGoesWithItsNetwork) {
    // The setting and a nonzero handle are in place before the login, which then brings up the
    // cellular link too.
    m_module.host().settings().m_multiLink = true;
    VXUserInfo::instance()->setCellularHandle(7);
    ASSERT_TRUE(m_session.logIn(m_proxy));
    EXPECT_NE(links().getAdapterLinkId(/*isCellular=*/true), 0U);

    VXUserInfo::instance()->setCellularHandle(0);
    // The link is expected to be gone only after the clock has moved on, not at once.
    m_module.advanceSeconds(10);
    EXPECT_EQ(links().getAdapterLinkId(/*isCellular=*/true), 0U);
}

}  // namespace
}  // namespace VXMediaTrans
