/*
 * Checks that requests reach the joined app's state: stream state, link mode, stream books and
 * stored stream configuration. The fixture joins first, then each test sends requests through the
 * module and inspects the app manager or the host's log.
 */
#include "video/video_manager.h"

#include <gtest/gtest.h>

#include <vxmediatrans/requests.h>

#include "core/config/config_manager.h"
#include "core/state/app_id_info.h"
#include "support/running_module.h"
#include "video/video_app_manager.h"
#include "video/video_config_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kApp = TestUser().m_appId;
constexpr u64 kStream = 42;

// Member order matters: m_running is built before m_app asks the singleton for its app manager,
// and the join follows once both exist. Each test gets a fresh fixture, so log counts start from
// zero.
class VideoManagerTest : public testing::Test {
protected:
    VideoManagerTest() { m_running.join(); }

    template <class Request>
    void send(Request request, u32 appId) {
        // The request is a copy, so a test can send the same one again for another app.
        request.m_appId = appId;
        m_running.call(request);
        // Tests assert right after send returns, so pending work is flushed here.
        m_running.flush();
    }

    size_t logged(const char* text) { return m_running.host().countLogLines(text); }

    RunningModule m_running;
    VideoAppManager& m_app = VideoManager::instance()->getMyAppManager();
};

TEST_F(VideoManagerTest, ARequestForAnotherAppIsLoggedAndIgnored) {
    NotifyRtmpStreamRequest request;
    request.m_started = true;
    send(request, kApp + 1);
    // The text hard-codes both ids, the requested 11 and the joined 10, so it depends on
    // TestUser's app id.
    EXPECT_EQ(logged("failed to find app manager appId 11 10 in func "
                     "VXMediaTrans::VideoManager::onNotifyRtmpStream"),
              1U);
    EXPECT_EQ(m_app.getAppIdInfo().getRtmpStreamState(), AppIdInfo::kRtmpStreamNeverTold);

    send(request, kApp);
    EXPECT_EQ(m_app.getAppIdInfo().getRtmpStreamState(), AppIdInfo::kRtmpStreamStarted);
}

TEST_F(VideoManagerTest, StartingToPublishLeavesCdnModeEvenWithoutAPublisher) {
    // Enters CDN mode first, so that the later switch to kProxy is a real change.
    m_running.onTransportThread([&] { m_app.switchCdnMode(true); });
    ASSERT_TRUE(m_app.getVideoConfig().isNonMergeLinkMode2());
    EXPECT_EQ(logged("start, fetch true"), 0U);

    StartPublishVideoRequest request;
    request.m_streamId = kStream;
    send(request, kApp);
    EXPECT_EQ(m_app.getVideoConfig().getNonMergeLinkMode(), LinkMode::kProxy);
    EXPECT_EQ(logged("start, fetch true"), 1U);
    // No publisher exists for stream 42, yet the mode has changed and fetching has started by the
    // time this is checked.
    EXPECT_EQ(logged("can't find VideoPublisher by streamId 42"), 1U);
}

TEST_F(VideoManagerTest, LeavingTheAnchorRoleTakesOnlyThatStreamOffTheBooks) {
    VxStreamGroupIdBooks& books = m_app.getAppIdInfo().getStreamGroupIdBooks();
    // One stream per role, so each has-check below tells which of the two was removed.
    books.addStreamMetaData(kStream, "cam", StreamRole::kPresenter);
    books.addStreamMetaData(kStream + 1, "show", StreamRole::kAudience);

    LeaveAnchorRoleRequest request;
    request.m_streamId = kStream;
    send(request, kApp);
    EXPECT_FALSE(books.hasPresenterStream());
    EXPECT_TRUE(books.hasAudienceStream());
}

TEST_F(VideoManagerTest, AStreamThatTheAppKnowsKeepsItsConfiguration) {
    ConfigManager& configs = *ConfigManager::instance();
    // Only stream 42 gets a uid; both streams receive identical configuration, so the uid alone
    // decides which survives.
    m_app.getAppIdInfo().putUid(kStream, 1, 0);
    configs.setStreamConfigs(kStream, {{123, 1}});
    configs.setStreamConfigs(kStream + 1, {{123, 1}});
    // Gives the periodic cleanup time to run.
    m_running.advanceSeconds(12);

    EXPECT_EQ(configs.getStreamConfig(kStream, 123, 0), 1U);
    // The stored 1 is gone, so the lookup yields 0, the same value as its last argument.
    EXPECT_EQ(configs.getStreamConfig(kStream + 1, 123, 0), 0U);
}

}  // namespace
}  // namespace VXMediaTrans
