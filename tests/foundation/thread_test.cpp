/*
 * Checks worker threads, events and timers with real threads. A worker records its steps, and the
 * cases wait for a number of steps instead of sleeping, then stop the thread before they read a
 * final count. The module clock stands still unless a case moves it, so silence and clock changes
 * are simulated, while the threads' own waits run in real time.
 */
#include <functional>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>

#include "foundation/thread/thread_event.h"
#include "foundation/thread/thread_status_monitor.h"
#include "foundation/thread/timer_thread.h"
#include "foundation/thread/x_thread.h"
#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

using testing::Pair;

// An hour, far longer than a case runs, so a worker with this interval steps just when it is
// woken.
constexpr u32 kNeverMs = 3'600'000;

class Worker : public XThread {
public:
    explicit Worker(u32 intervalMs, bool urgent = false) : XThread("worker", intervalMs, urgent) {}
    // The thread must end here, while m_onStep and m_steps still exist, since step() uses both.
    ~Worker() override { stop(); }

    std::function<void()> m_onStep = [] {};
    standin::Recording<u32> m_steps;

private:
    void step(u32 now) override {
        // The callback comes first: inside it m_steps.size() counts the earlier steps alone, and a
        // step that throws is not recorded.
        m_onStep();
        m_steps.add(now);
    }
};

class XThreadTest : public testing::Test {
protected:
    // The body runs before m_host is destroyed, so the monitor goes while its host is still there.
    ~XThreadTest() override { ThreadStatusMonitor::destroy(); }

    AttachedHost m_host;
};

TEST_F(XThreadTest, CyclesWithTheModuleClockAndStartsAgainAfterStop) {
    for (const bool urgent : {false, true}) {
        Worker worker(1, urgent);
        worker.stop();
        for (int round = 0; round < 2; ++round) {
            worker.m_steps.clear();
            worker.startThread();
            // The second start must not create another thread: the log total is 4, two modes times
            // two rounds.
            worker.startThread();
            ASSERT_TRUE(worker.m_steps.waitForCount(3));
            EXPECT_THAT(XThread::getThreadNames(),
                        testing::ElementsAre(Pair(testing::_, "worker")));
            worker.stop();
            EXPECT_TRUE(worker.isStopped());
            EXPECT_THAT(worker.m_steps.all(), testing::Each(m_host.clock().now()));
            EXPECT_THAT(XThread::getThreadNames(), testing::IsEmpty());
        }
    }
    EXPECT_EQ(m_host.countLogLines("worker thread has been started"), 4U);
}

TEST_F(XThreadTest, AWokenThreadCyclesUntilItClearsTheWake) {
    for (const u32 intervalMs : {0U, kNeverMs}) {
        Worker worker(intervalMs);
        worker.m_onStep = [&] {
            // With 2 steps recorded this is the third, so clearing the wake here makes the count
            // stop at exactly 3.
            if (worker.m_steps.size() == 2) {
                worker.clearWake();
            }
        };
        worker.startThread();
        worker.wakeUp();
        ASSERT_TRUE(worker.m_steps.waitForCount(3));
        worker.stop();
        EXPECT_EQ(worker.m_steps.size(), 3U);
    }
}

TEST_F(XThreadTest, SurvivesAnExceptionAndMayStopItself) {
    Worker worker(1);
    bool thrown = false;
    worker.m_onStep = [&] {
        // The first step throws and is not recorded, so the second becomes number 1 and stops the
        // thread from within. The restart then yields number 2.
        if (!std::exchange(thrown, true)) {
            throw std::runtime_error("out of luck");
        }
        worker.stop();
    };
    worker.startThread();
    ASSERT_TRUE(worker.m_steps.waitForCount(1));
    worker.startThread();
    ASSERT_TRUE(worker.m_steps.waitForCount(2));
    worker.stop();
    EXPECT_EQ(worker.m_steps.size(), 2U);
    EXPECT_EQ(m_host.countLogLines("out of luck"), 1U);
}

TEST_F(XThreadTest, LogsWhenTheClockGoesBack) {
    Worker worker(kNeverMs);
    worker.m_onStep = [&] { worker.clearWake(); };
    worker.startThread();
    worker.wakeUp();
    ASSERT_TRUE(worker.m_steps.waitForCount(1));

    // The end of a cycle reads the clock too, so only a clock that keeps falling is seen for sure.
    while (m_host.countLogLines("[vxperf] worker thread system time has been modified") == 0) {
        const std::size_t steps = worker.m_steps.size();
        ASSERT_LT(steps, 10000U);
        // The cast gives a huge unsigned number, and adding it wraps round, which moves the clock
        // back by 100.
        m_host.clock().advance(static_cast<u64>(-100));
        worker.wakeUp();
        ASSERT_TRUE(worker.m_steps.waitForCount(steps + 1));
    }
}

TEST_F(XThreadTest, TheWatchdogSeesAStuckThreadUntilItsIntervalGrows) {
    ThreadEvent stuck;
    ThreadEvent release;
    Worker worker(30);
    worker.m_onStep = [&] {
        stuck.notify();
        release.wait();
        worker.stop();
    };
    const auto monitor = ThreadStatusMonitor::instance();
    monitor->start();
    worker.startThread();
    stuck.wait();

    const u32 start = m_host.clock().now();
    // 10000 is still quiet, 11000 logs crowd and 16000 does not repeat it; 23000 logs blocked. The
    // interval of 120000 then excuses 100000 of silence, and after stop() the thread is no longer
    // reported.
    for (const u32 silentMs : {5000, 10000, 11000, 16000, 22499, 23000}) {
        monitor->checkThreads(start + silentMs);
    }
    worker.setInterval(120000);
    monitor->checkThreads(start + 100000);
    release.notify();
    worker.stop();
    monitor->checkThreads(start + kNeverMs);

    EXPECT_EQ(m_host.countLogLines("] Thread worker"), 2U);
    EXPECT_EQ(m_host.countLogLines("Thread worker crowd 11000 ms"), 1U);
    EXPECT_EQ(m_host.countLogLines("Thread worker blocked 23000 ms"), 1U);
}

TEST(ThreadEvent, KeepsOneNotificationForTheNextWait) {
    ThreadEvent event;
    EXPECT_FALSE(event.timedWait(1));
    // Two notifications before a wait leave one, and the wait that takes it clears it.
    event.notify();
    event.notify();
    EXPECT_TRUE(event.timedWait(0));
    EXPECT_FALSE(event.timedWait(1));

    const std::jthread notifier([&] { event.notify(); });
    EXPECT_TRUE(event.timedWait(standin::kPatience.count()));
}

TEST(TimerThread, FiresAsOftenAsAskedAndThenEnds) {
    standin::Recording<u64> firings;
    TimerThread timer;
    timer.start(50);
    EXPECT_FALSE(timer.isRunning());
    timer.setCallback([&](u64 timeMs) { firings.add(timeMs); }, 50, 0);
    EXPECT_FALSE(timer.isRunning());

    timer.start(kNeverMs);
    EXPECT_TRUE(timer.isRunning());
    // This replaces the hour-long run with three firings 10 ms apart, after which the timer ends
    // by itself.
    timer.start(10, 3);
    ASSERT_TRUE(firings.waitForCount(3));
    // The loop ends when the timer does or when a fourth firing comes, which the check below would
    // then report.
    while (timer.isRunning() && firings.size() == 3) {
        std::this_thread::yield();
    }
    EXPECT_EQ(firings.size(), 3U);
}

}  // namespace
}  // namespace VXMediaTrans
