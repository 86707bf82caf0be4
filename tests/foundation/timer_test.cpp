#include <memory>

#include <gtest/gtest.h>

#include "foundation/thread/timer_handler.h"
#include "foundation/thread/timer_manager.h"
#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

struct Ticker {
    explicit Ticker(u32 intervalMs) {
        m_timer.bind(this, &Ticker::onTick);
        m_timer.start(intervalMs);
    }

    void onTick() { ++m_ticks; }

    MemberTimerHandler m_timer;
    int m_ticks = 0;
};

class TimerTest : public testing::Test {
protected:
    TimerTest() { createTimerManager(); }
    ~TimerTest() override { destroyTimerManager(); }

    void pass(u32 ms) {
        m_host.clock().advance(ms);
        TimerManager::instance()->check(m_host.clock().now());
    }

    AttachedHost m_host{(1ULL << 32) - 60000};  // a minute before the clock wraps
};

TEST_F(TimerTest, KeepsItsPhaseWhenChecksComeLate) {
    Ticker ticker(100);
    pass(99);
    EXPECT_EQ(ticker.m_ticks, 0);
    pass(51);
    EXPECT_EQ(ticker.m_ticks, 1);
    pass(50);
    EXPECT_EQ(ticker.m_ticks, 2);
}

TEST_F(TimerTest, CatchesUpAtMostThirtySeconds) {
    Ticker ticker(1000);
    pass(31000);
    EXPECT_EQ(ticker.m_ticks, 31);
    pass(31001);
    EXPECT_EQ(ticker.m_ticks, 33);
    pass(999);
    EXPECT_EQ(ticker.m_ticks, 33);
    pass(1);
    EXPECT_EQ(ticker.m_ticks, 34);
}

TEST_F(TimerTest, AllTimersKeepFiringAcrossTheWrapOfTheClock) {
    Ticker fast(100);
    Ticker second(1000);
    Ticker slow(70000);
    for (int elapsedMs = 50; elapsedMs <= 140000; elapsedMs += 50) {
        pass(50);
        ASSERT_EQ(fast.m_ticks, elapsedMs / 100);
        ASSERT_EQ(second.m_ticks, elapsedMs / 1000);
        ASSERT_EQ(slow.m_ticks, elapsedMs / 70000);
    }
}

TEST_F(TimerTest, StartingAgainReplacesTheEntry) {
    Ticker ticker(100);
    pass(90);
    ticker.m_timer.start(200);
    pass(199);
    EXPECT_EQ(ticker.m_ticks, 0);
    pass(1);
    EXPECT_EQ(ticker.m_ticks, 1);
}

TEST_F(TimerTest, ACallbackMayStopOrDestroyTimers) {
    int stops = 0;
    TimerBinding stopper([&] {
        ++stops;
        stopper.stop();
    });
    stopper.start(0);

    int destructions = 0;
    auto doomed = std::make_unique<TimerBinding>();
    doomed->init([&] {
        doomed.reset();
        ++destructions;
    });
    doomed->start(10);

    pass(1000);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(stopper.isActive());
    EXPECT_EQ(destructions, 1);
}

}  // namespace
}  // namespace VXMediaTrans
