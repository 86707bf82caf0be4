/*
 * Checks the upstream loss rate, in parts of 10,000, that VideoUpLossRate works out from sent,
 * acknowledged and deleted packets whenever calcUpLossRate is called.
 */
#include "video/uplink/send/video_up_loss_rate.h"

#include <gtest/gtest.h>

namespace VXMediaTrans {
namespace {

TEST(VideoUpLossRateTest, CountsUnacknowledgedAndDroppedPackets) {
    VideoUpLossRate loss;
    for (u32 i = 1; i <= 90; ++i) {
        loss.onSend(2 * i, 1000);
        if (i > 5) {
            loss.onAck(2 * i);
        }
    }
    // Sequence numbers step by 2, so 182 to 200 are 10 packets. With the 5 unacknowledged ones
    // that is 15 lost of 100: 1500.
    loss.onDeleted(182, 200, 1000);
    loss.calcUpLossRate(100, 2000);
    EXPECT_EQ(loss.getLossRate(), 1500U);

    loss.calcUpLossRate(100, 3000);
    EXPECT_EQ(loss.getLossRate(), 1500U) << "a second without packets keeps the rate";

    loss.onSend(202, 3000);
    loss.onAck(202);
    loss.calcUpLossRate(100, 4000);
    EXPECT_EQ(loss.getLossRate(), 0U);
}

TEST(VideoUpLossRateTest, LeavesOutPacketsYoungerThanTwoRoundTrips) {
    // The wait is twice the round trip, but 200 ms when that is 0 and at most 1000 ms.
    const struct {
        u32 rttMs;
        u32 ageMs;
        bool isCounted;
    } cases[] = {{50, 99, false}, {50, 100, true},    {0, 199, false},
                 {0, 200, true},  {3000, 999, false}, {3000, 1000, true}};
    for (const auto& [rttMs, ageMs, isCounted] : cases) {
        // Close to the top of u32, so that the packet's age is taken across the wrap.
        constexpr u32 kSendTime = 0xFFFFFFF0;
        VideoUpLossRate loss;
        loss.onSend(2, kSendTime);
        loss.calcUpLossRate(rttMs, kSendTime + ageMs);
        EXPECT_EQ(loss.getLossRate(), isCounted ? 10000U : 0U) << rttMs << ' ' << ageMs;
    }
}

}  // namespace
}  // namespace VXMediaTrans
