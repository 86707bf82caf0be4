/*
 * Checks how a send budget in bytes per second follows the acknowledged share of UDP packets and
 * the round trip. The share's effect carries over between seconds, so the order of the calls
 * matters.
 */
#include "video/link/send_budget.h"

#include <gtest/gtest.h>

namespace VXMediaTrans {
namespace {

/// The budget from 1,000,000 bytes per second after a second with so many acks for ten packets.
u32 afterSecond(SendBudget& budget, u32 acks) {
    for (u32 packet = 0; packet < 10; ++packet) {
        budget.countUdpPacket();
        if (packet < acks) {
            budget.countUdpAck();
        }
    }
    budget.onSecond();
    budget.setWeighted(1'000'000, 0);
    return budget.get();
}

TEST(SendBudget, FollowsTheShareOfAcknowledgedPackets) {
    SendBudget budget;
    EXPECT_EQ(afterSecond(budget, 7), 1'000'000U);
    EXPECT_EQ(afterSecond(budget, 6), 500'000U);
    EXPECT_EQ(afterSecond(budget, 6), 250'000U);
    // A second without acks keeps the budget at a quarter, and so does the full one after it; then
    // 7 of 10 doubles it.
    EXPECT_EQ(afterSecond(budget, 0), 250'000U);
    EXPECT_EQ(afterSecond(budget, 10), 250'000U);
    EXPECT_EQ(afterSecond(budget, 7), 500'000U);
}

TEST(SendBudget, FallsWithTheRoundTripDownToAFloor) {
    SendBudget budget;
    // A round trip of 600 leaves a third of the rate.
    budget.setWeighted(900'000, 600);
    EXPECT_EQ(budget.get(), 300'000U);
    budget.setWeighted(90'000'000, 4000);
    EXPECT_EQ(budget.get(), SendBudget::kMinBytesPerSecond);
    budget.setWeighted(1000, 0);
    EXPECT_EQ(budget.get(), SendBudget::kMinBytesPerSecond);
}

}  // namespace
}  // namespace VXMediaTrans
