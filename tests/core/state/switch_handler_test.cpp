/*
 * Sends switch requests to a joined module and checks what they change on the video side, in the
 * user record and in the worker threads. Each request goes through send(), which flushes the
 * module after the call so that the effects can be checked at once. Some effects are read from
 * state, such as the app id or the broadcast group, and others by counting log lines. The fixture
 * joins first and then clears the log, so the counts cover the switches alone.
 */
#include <gtest/gtest.h>

#include <vxmediatrans/events/core.h>
#include <vxmediatrans/requests.h>

#include "core/media_manager.h"
#include "core/state/app_id_info.h"
#include "core/state/channel_meta_data_manager.h"
#include "core/state/vx_user_info.h"
#include "core/threads/media_task_thread.h"
#include "core/threads/transport_thread.h"
#include "foundation/text/text_utils.h"
#include "net/ip_stack.h"
#include "support/running_module.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

constexpr TestUser kUser;

class Switches : public testing::Test {
protected:
    Switches() {
        m_running.join();
        m_running.host().log().clear();
    }

    void send(TransMessage& request) {
        m_running.call(request);
        m_running.flush();
    }

    void changeGroup(u32 appId, u32 channelId) {
        ChangeVideoBroadcastGroupRequest request;
        request.m_appId = appId;
        request.m_channelId = channelId;
        send(request);
    }

    size_t logged(const char* text) { return m_running.host().countLogLines(text); }

    RunningModule m_running;
    // Refers to an object of the running module, so it must not be used after the module is shut
    // down.
    AppIdInfo& m_app = VideoManager::instance()->getMyAppManager().getAppIdInfo();
};

TEST_F(Switches, JoiningGivesTheVideoSideTheUsersIdentity) {
    EXPECT_EQ(m_app.getAppId(), kUser.m_appId);
    EXPECT_EQ(m_app.getBroadcastGroup(), packKey3(kUser.m_subSid, kUser.m_appId, 0));
}

TEST_F(Switches, LeavingForgetsTheChannelsData) {
    const ChannelMetaDataManager& channels = VideoManager::instance()->getChannelMetaDataManager();
    SetChannelMetaDataRequest request;
    request.m_appId = kUser.m_appId;
    request.m_metaDataByChannel = {{1, {}}};
    // The metadata and the nonzero channel give leave() something to clear; without them the
    // checks after it would pass on an untouched module.
    send(request);
    changeGroup(kUser.m_appId, 4);
    ASSERT_TRUE(channels.hasAppConfig(kUser.m_appId));

    m_running.leave();
    EXPECT_FALSE(channels.hasAppConfig(kUser.m_appId));
    EXPECT_EQ(m_app.getChannelId(), 0U);
}

TEST_F(Switches, ASubChannelChangeKeepsTheTickRunning) {
    auto& ticks = m_running.host().record<TickEvent>();
    m_running.advanceSeconds(1);
    SubSidChangeRequest request;
    request.m_subSid = 77;
    send(request);
    m_running.advanceSeconds(1);

    EXPECT_EQ(VXUserInfo::instance()->getSubSid(), 77U);
    EXPECT_EQ(m_app.getBroadcastGroup(), packKey3(77, kUser.m_appId, 0));
    ASSERT_EQ(ticks.size(), 2U);
    // The second tick carries number 2: the change of sub-channel neither stops the counting nor
    // starts it again at 1.
    EXPECT_EQ(ticks.all()[1].m_tick, 2U);
}

TEST_F(Switches, TheVideoSideRestartsOncePerChangedId) {
    constexpr const char* kRestart = "video app manager start";
    // Both ids equal the current ones, so nothing restarts.
    changeGroup(kUser.m_appId, 0);
    EXPECT_EQ(logged(kRestart), 0U);

    changeGroup(kUser.m_appId, 4);
    EXPECT_EQ(logged(kRestart), 1U);
    EXPECT_EQ(m_app.getChannelId(), 4U);

    // The channel stays at 4 and the app id changes, which causes one more restart. The log count
    // is cumulative, hence 2. The new app id must reach the user record as well as the video side.
    changeGroup(11, 4);
    EXPECT_EQ(logged(kRestart), 2U);
    EXPECT_EQ(m_app.getAppId(), 11U);
    EXPECT_EQ(VXUserInfo::instance()->getAppId(), 11U);
}

TEST_F(Switches, NothingReopensWhileTheNetworkIsDown) {
    NetworkTypeChangeRequest request;
    // Losing the network prepares no reopening; the change to Wi-Fi afterwards prepares exactly
    // one.
    request.m_netState = NetState::kDisconnected;
    send(request);
    EXPECT_EQ(logged("prepareReopen"), 0U);

    request.m_netState = NetState::kWifi;
    send(request);
    EXPECT_EQ(logged("prepareReopen"), 1U);
}

TEST_F(Switches, TheUiBeginTimeLastsUntilTheUiEnds) {
    UiBeginStatusRequest request;
    request.m_streamId = 5;
    request.m_timestamp = 1234;
    // Begin has to come before end. The end request still carries the timestamp 1234, so reading 0
    // afterwards shows that it clears the time and does not store its own.
    for (const bool isBegin : {true, false}) {
        request.m_isBegin = isBegin;
        send(request);
        EXPECT_EQ(m_app.getUiBeginTime(5), isBegin ? 1234U : 0U);
    }
}

TEST_F(Switches, TheWorkerThreadsCycleQuicklyOnlyInTheChannel) {
    // Groups the three intervals so that one comparison checks them together.
    struct Intervals {
        u32 m_transportMs;
        u32 m_mediaTaskMs;
        u32 m_ipStackDetectMs;
        bool operator==(const Intervals&) const = default;
    };
    const auto intervals = [] {
        // Looked up on each call, because the test shuts the module down and starts another.
        const MediaManager& media = *MediaManager::instance();
        return Intervals{TransportThread::instance()->getInterval(),
                         media.getMediaTaskThread()->getInterval(),
                         media.getIpStackDetectThread()->getInterval()};
    };
    constexpr Intervals kInChannel{30, 10, 500};
    // In milliseconds: two minutes for the transport and media task threads, and ten seconds for
    // the detection thread.
    constexpr Intervals kIdle{120000, 120000, 10000};

    EXPECT_EQ(intervals(), kInChannel);
    SubSidChangeRequest change;
    change.m_subSid = 77;
    send(change);
    EXPECT_EQ(intervals(), kInChannel);
    m_running.leave();
    EXPECT_EQ(intervals(), kIdle);
    m_running.join();
    EXPECT_EQ(intervals(), kInChannel);
    // Shut down while still in the channel, so the idle intervals below cannot come from a
    // preceding leave().
    m_running.uninit();
    m_running.init();
    EXPECT_EQ(intervals(), kIdle) << "a new module starts outside the channel";
}

}  // namespace
}  // namespace VXMediaTrans
