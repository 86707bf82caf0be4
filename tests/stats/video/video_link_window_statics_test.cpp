#include "stats/video/video_link_window_statics.h"

#include <gtest/gtest.h>

namespace VXMediaTrans {
namespace {

TEST(VideoLinkWindowStatics, KeepsReportsForTenSecondsAcrossTheClocksWrap) {
    constexpr u32 kStart = 0xfffff000;
    VideoLinkWindowStatics window;
    window.addSend(100, 10, kStart);
    window.addSend(50, 51, kStart + 10000);  // more lost than sent counts as no loss
    EXPECT_EQ(window.getUplinkCounts(), (PacketCounts{150, 140}));
    window.addSend(1, 0, kStart + 10001);
    EXPECT_EQ(window.getUplinkCounts(), (PacketCounts{51, 51}));
    EXPECT_EQ(window.getDownlinkCounts(), PacketCounts{});
}

TEST(VideoLinkWindowStatics, JudgesLossOnlyFromEightyPacketsOn) {
    VideoLinkWindowStatics window;
    window.addRecv(79, 25, 1000);
    EXPECT_FALSE(window.isDownlinkLossHigh());
    EXPECT_EQ(window.getResendTimes(100), 0U);
    window.addRecv(1, 0, 1000);
    EXPECT_TRUE(window.isDownlinkLossHigh());

    const u32 downlinkRounds = window.getResendTimes(100);
    EXPECT_GT(downlinkRounds, 2U);
    window.addSend(100, 10, 1000);
    EXPECT_EQ(window.getUplinkResendTimes(100), 2U);
    EXPECT_EQ(window.getResendTimes(100), downlinkRounds + 2);
}

TEST(VideoLinkWindowStatics, TakesTheLossRateFromTheNewestCycles) {
    VideoLinkWindowStatics window;
    window.onUplinkCycle(150, 0, 20);
    EXPECT_EQ(window.getLossRate(200), 0.0);
    window.onUplinkCycle(100, 90, 20);
    window.onUplinkCycle(100, 60, 20);
    EXPECT_EQ(window.getLossRate(200), 0.25);
    window.reset();
    EXPECT_EQ(window.sumRecentCycles(1), PacketCounts{});
}

}  // namespace
}  // namespace VXMediaTrans
