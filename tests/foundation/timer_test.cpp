#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/thread/timer_handler.h"
#include "foundation/thread/timer_manager.h"
#include "support/attached_host.h"
#include "support/eventually.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kNeverDueMs = 100000;  // not due within any of these tests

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

/// The media-task thread, holding the stream registry's lock, drops the last hold of a statistics
/// object and so stops its timer, while the transport thread's pass is in a callback that waits for
/// that lock: the stop must not wait for the pass.
TEST_F(TimerTest, AThreadThatHoldsALockWhichACallbackTakesMayStopAnotherTimer) {
    std::mutex registry;
    std::promise<void> held;
    std::promise<void> inCallback;
    bool callbackGotTheLock = false;
    TimerBinding other([] {});
    other.start(kNeverDueMs);
    TimerBinding ticker([&] {
        inCallback.set_value();
        held.get_future().wait();
        callbackGotTheLock = eventually([&] { return registry.try_lock(); });
        if (callbackGotTheLock) {
            registry.unlock();
        }
    });
    ticker.start(100);

    std::thread mediaTask([&] {
        inCallback.get_future().wait();
        const std::lock_guard lock(registry);
        held.set_value();
        other.stop();
    });
    pass(100);
    mediaTask.join();
    EXPECT_TRUE(callbackGotTheLock) << "the stop waited for the whole pass";
    EXPECT_FALSE(other.isActive());
}

/// A handler stopped, or destroyed, on another thread while its callback runs is not called
/// again once the stop has returned, and the stop returns only after the callback has.
TEST_F(TimerTest, StoppingATimerFromAnotherThreadWaitsForItsRunningCallback) {
    constexpr auto kStopWindow = std::chrono::milliseconds(50);
    std::promise<void> inCallback;
    std::promise<void> stopping;
    std::atomic<bool> callbackEnded = false;
    int calls = 0;
    auto ticker = std::make_unique<TimerBinding>([&] {
        ++calls;
        inCallback.set_value();
        stopping.get_future().wait();
        // No event marks the other thread inside its stop: this leaves it the time to get there.
        std::this_thread::sleep_for(kStopWindow);
        callbackEnded = true;
    });
    ticker->start(100);

    bool endedBeforeTheStopReturned = false;
    std::thread other([&] {
        inCallback.get_future().wait();
        stopping.set_value();
        ticker.reset();
        endedBeforeTheStopReturned = callbackEnded;
    });
    pass(100);
    other.join();
    EXPECT_TRUE(endedBeforeTheStopReturned);
    pass(1000);
    EXPECT_EQ(calls, 1);
}

/// A callback that throws ends the pass, and the transport thread logs it and goes on; the timer
/// stays armed, and another thread that stops it does not wait for a callback that has ended.
TEST_F(TimerTest, AfterACallbackThrewAnotherThreadMayStopItsTimer) {
    TimerBinding thrower([] { throw std::runtime_error("bug in a callback"); });
    thrower.start(100);
    EXPECT_THROW(pass(100), std::runtime_error);

    auto stopped = std::async(std::launch::async, [&] { thrower.stop(); });
    const bool returned = stopped.wait_for(standin::kPatience) == std::future_status::ready;
    EXPECT_TRUE(returned) << "the stop waited for a callback that had thrown";
    if (!returned) {
        TimerBinding waker([] {});  // a callback that ends releases the stop
        waker.start(1);
        pass(1);
    }
}

/// A callback destroys its own timer and goes on, and meanwhile another thread makes a new timer
/// at the same address and starts it: the start does not wait for the old timer's callback, which
/// may be waiting for a lock that the starting thread holds.
TEST_F(TimerTest, ANewTimerAtTheAddressOfADestroyedOneStartsWhileTheOldCallbackRuns) {
    alignas(TimerBinding) std::byte storage[sizeof(TimerBinding)];
    std::promise<void> destroyed;
    std::promise<void> letGo;
    std::shared_future<void> letGoFuture = letGo.get_future().share();
    auto* first = new (storage) TimerBinding;
    first->init([first, &destroyed, letGoFuture] {
        std::destroy_at(first);
        destroyed.set_value();
        letGoFuture.wait();
    });
    first->start(100);

    TimerBinding* second = nullptr;
    bool startReturned = false;
    std::thread other([&] {
        destroyed.get_future().wait();
        second = new (storage) TimerBinding([] {});
        auto started = std::async(std::launch::async, [&] { second->start(kNeverDueMs); });
        startReturned = started.wait_for(standin::kPatience) == std::future_status::ready;
        letGo.set_value();
    });
    pass(100);
    other.join();
    EXPECT_EQ(static_cast<void*>(second), static_cast<void*>(storage));
    EXPECT_TRUE(startReturned) << "the start waited for the callback of the timer destroyed there";
    std::destroy_at(second);
}

}  // namespace
}  // namespace VXMediaTrans
