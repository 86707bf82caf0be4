/*
 * Checks how video settings pushed by the proxy combine with the host's own settings, and how link
 * mode and fast access change over a session. Each test starts its own RunningModule, feeds
 * configuration in on the transport thread and reads the result back through the VideoManager
 * singleton.
 */
#include "video/video_config_manager.h"

#include <gtest/gtest.h>

#include <vxmediatrans/events/stream_meta_data.h>

#include "protocol/messages/stream_config.h"
#include "support/running_module.h"
#include "video/video_app_manager.h"
#include "video/video_manager.h"

namespace VXMediaTrans {
namespace {

constexpr u16 kCodeRateKey = 49;
constexpr u16 kMinCodeRateKey = 98;

VideoConfigManager& videoConfig() {
    return VideoManager::instance()->getMyAppManager().getVideoConfig();
}

// The lambda borrows message by reference, so it must have run before push returns.
void push(RunningModule& running, std::map<u16, u32> values) {
    PVideoConfig message;
    message.m_config = std::move(values);
    running.onTransportThread([&] { videoConfig().onVideoConfig(message); });
}

TEST(VideoConfig, TheCodeRateRangeJoinsProxyAndHost) {
    // Proxy minimum is in kbps, host and expected ranges in bits per second, ordered minimum,
    // maximum, current.
    struct Case {
        u32 m_proxyMinKbps;
        CodeRateRange m_host;
        CodeRateRange m_expected;
    };
    // The expected minimum is the lowest of proxy, host and the 299000 argument. An unset current
    // becomes 80% of the maximum, 640000 of 800000; a set one is clamped into the range. In the
    // fourth row the proxy's 900 kbps lifts the maximum above the host's 600000. The last row
    // would overflow 32 bits if 2000000000 were multiplied before dividing.
    const Case cases[] = {
        {300, {100000, 0, 0}, {100000, 800000, 640000}},
        {300, {100000, 0, 2000000}, {100000, 800000, 800000}},
        {300, {100000, 0, 50000}, {100000, 800000, 100000}},
        {900, {500000, 600000, 0}, {299000, 900000, 720000}},
        {200, {500000, 2000000000, 0}, {200000, 2000000000, 1600000000}},
    };
    RunningModule running;
    for (const Case& item : cases) {
        push(running, {{kMinCodeRateKey, item.m_proxyMinKbps}});
        running.host().settings().m_minBitrate = item.m_host.m_min;
        running.host().settings().m_maxBitrate = item.m_host.m_max;
        running.host().settings().m_currentBitrate = item.m_host.m_current;

        const CodeRateRange range = videoConfig().getCodeControlVals(299000);
        EXPECT_EQ(range.m_min, item.m_expected.m_min);
        EXPECT_EQ(range.m_max, item.m_expected.m_max);
        EXPECT_EQ(range.m_current, item.m_expected.m_current);
    }
}

TEST(VideoConfig, TheCodeRateComesFromTheModesOwnSourceWithinTheHostsMaximum) {
    for (const bool qvsMode : {true, false}) {
        RunningModule running({.m_qvsMode = qvsMode});
        push(running, {{kCodeRateKey, 500}});
        // An empty push must not erase the 500 stored just before.
        push(running, {});
        // Only the last two maps pair key 20 with 1, and the earlier one supplies the 700.
        videoConfig().onVideoEncodeConfig(
            {{{21, 1}}, {{20, 0}, {21, 2}}, {{20, 1}, {21, 700}}, {{20, 1}, {21, 3}}});
        EXPECT_EQ(videoConfig().getCodeRate(), qvsMode ? 700000U : 500000U);

        // The cap cuts 700000 to 600000 but leaves 500000 alone.
        running.host().settings().m_maxBitrate = 600000;
        EXPECT_EQ(videoConfig().getCodeRate(), qvsMode ? 600000U : 500000U);
    }
}

TEST(VideoConfig, TheHostHearsOfEachChangeOfTheLinkMode) {
    RunningModule running;
    running.join();
    auto& events = running.host().record<NonMergeLinkModeEvent>();
    running.onTransportThread([] {
        videoConfig().setNonMergeLinkMode(LinkMode::kCdn);
        // Repeating the current mode must raise no second event.
        videoConfig().setNonMergeLinkMode(LinkMode::kCdn);
    });
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events.all()[0].m_appId, TestUser().m_appId);

    // Leaving resets the mode to kNotSet, which counts as a change and gives the second event.
    running.leave();
    EXPECT_EQ(events.size(), 2U);
    EXPECT_EQ(videoConfig().getNonMergeLinkMode(), LinkMode::kNotSet);
}

TEST(VideoConfig, FastAccessIsEndedByForceUnlessItsStartTimeIsCleared) {
    RunningModule running;
    running.join();
    // Eleven seconds ends between checks; the twelfth reaches the next one.
    running.advanceSeconds(11);
    EXPECT_TRUE(videoConfig().isFastAccess()) << "only every third tick looks";
    running.advanceSeconds(1);
    EXPECT_FALSE(videoConfig().isFastAccess());

    videoConfig().resetFastAccess();
    // With a start time of 0 the timeout never fires, so the log counts below stay at one, from
    // the first ending.
    videoConfig().setFastAccessStartTime(0);
    running.advanceSeconds(20);
    EXPECT_TRUE(videoConfig().isFastAccess());
    EXPECT_EQ(running.host().countLogLines("[vxvideoSwitchPara] appConfig bEnableLowLatency 0"),
              1U);
    EXPECT_EQ(running.host().countLogLines("not in p2p mode"), 1U);
}

}  // namespace
}  // namespace VXMediaTrans
