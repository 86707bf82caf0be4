/*
 * Checks how SendFlowMonitor holds sending to a budget over the last second, measures the send
 * rate and numbers sends, with times passed in by the tests.
 */
#include "video/uplink/send_flow_monitor.h"

#include <gtest/gtest.h>

#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

class SendFlowMonitorTest : public testing::Test {
protected:
    void send(u32 bytes, u32 now) { m_monitor.addSendFlow(bytes, now, /*isAudio=*/false, 1); }

    AttachedHost m_host;
    SendFlowMonitor m_monitor;
};

TEST_F(SendFlowMonitorTest, HoldsTheLastSecondToTheBudget) {
    send(1000, 1000);
    send(500, 1500);
    EXPECT_TRUE(m_monitor.canSend(100000, 1500)) << "there is no budget yet";

    m_monitor.setSendBudget(2000);
    // A budget of 0 leaves the 2000 in force: 1500 bytes are sent, so 500 still fit.
    m_monitor.setSendBudget(0);
    EXPECT_TRUE(m_monitor.canSend(500, 1999));
    EXPECT_FALSE(m_monitor.canSend(501, 1999));
    // The 1000 bytes sent at 1000 are now a full second old and no longer count.
    EXPECT_TRUE(m_monitor.canSend(1500, 2000));
    EXPECT_FALSE(m_monitor.canSend(1501, 2000));

    // The minimum is in bits: 24000 make 3000 bytes, which lifts the smaller budget.
    m_host.settings().m_minBitrate = 3000 * 8;
    EXPECT_TRUE(m_monitor.canSend(2500, 2000));
    EXPECT_FALSE(m_monitor.canSend(2501, 2000));

    m_monitor.reset();
    EXPECT_TRUE(m_monitor.canSend(100000, 2000));
}

TEST_F(SendFlowMonitorTest, MeasuresTheRateOverTheSpanAsked) {
    for (u32 now = 1000; now <= 3000; now += 100) {
        send(now < 2000 ? 3000 : 1000, now);
    }
    // Ten sends of 1000 bytes, 2000 to 2900, make 80000 bits; the one at 3000 is later than the
    // time asked.
    EXPECT_EQ(m_monitor.getSendRate(2950, 1000), 80000U);
    EXPECT_EQ(m_monitor.getSendRate(2950, 2000), 160000U);
    EXPECT_EQ(m_monitor.getSendRate(2950, 0), 0U);
}

TEST_F(SendFlowMonitorTest, SendIdsCountWithinAMillisecond) {
    EXPECT_EQ(m_monitor.nextSendId(5), 0x10000U);
    EXPECT_EQ(m_monitor.nextSendId(5), 0x10001U);
    // The upper half counts milliseconds that had a send, not time passed.
    EXPECT_EQ(m_monitor.nextSendId(9), 0x20000U);
}

}  // namespace
}  // namespace VXMediaTrans
