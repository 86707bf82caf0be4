/*
 * Covers the transport thread's timers, tick requests and thread report, and the registry that
 * guards connections while they are being visited. The thread tests move the host's clock and
 * watch the events and log lines that follow. The registry tests start a second thread from inside
 * a visit, to show which calls wait for the visit to end and which return at once.
 */
#include "core/threads/transport_thread.h"

#include <future>
#include <list>
#include <stdexcept>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vxmediatrans/events/core.h>

#include "core/requests/request_records.h"
#include "core/threads/connection_registry.h"
#include "foundation/object_pool.h"
#include "foundation/thread/timer_handler.h"
#include "foundation/thread/x_thread.h"
#include "net/link/udp_link.h"
#include "support/eventually.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// Returns from its constructor once the thread has really run a step, so that the thread report
// can count it.
class IdleThread final : public XThread {
public:
    IdleThread() : XThread("idle", 0, false) {
        startThread();
        wakeUp();
        m_running.get_future().wait();
    }
    // Stops the thread here, while step() and the members it uses still exist.
    ~IdleThread() override { stop(); }

private:
    void step(u32 /*now*/) override {
        clearWake();
        // step() may run more than once, and setting a promise a second time would throw.
        std::call_once(m_once, [this] { m_running.set_value(); });
    }

    std::once_flag m_once;
    std::promise<void> m_running;
};

TEST(TransportThread, LooksAtTheTimersEveryFiftyMilliseconds) {
    RunningModule module;
    module.join();
    std::atomic<int> fired = 0;
    TimerBinding timer([&fired] { ++fired; });
    timer.start(10);

    // The timers are not looked at before 50 ms, so a 10 ms timer has not fired at 49. The look at
    // 50 makes up for the periods that passed: 50 / 10 gives 5 calls.
    module.advance(49);
    EXPECT_EQ(fired, 0);
    module.advance(1);
    EXPECT_EQ(fired, 5);
}

// A request that waits for the one-second tick throws: it is logged once, and the requests of the
// tick behind it run all the same.
TEST(TransportThread, ATickRequestThatThrowsLosesNoOtherOfItsBatch) {
    RunningModule module;
    module.join();
    module.host().on<TextEvent>([](const TextEvent& event) {
        if (event.m_text == "throw") {
            throw std::runtime_error("the host's bug");
        }
    });
    auto& texts = module.host().record<TextEvent>();
    // The order matters: "throw" is queued first, so "after" stands behind it in the same batch.
    for (const char* text : {"throw", "after"}) {
        auto request = ObjectPool<QueuedRequest<LoopbackTextRequest>>::acquire();
        request->m_args.m_text = text;
        TransportThread::instance()->postPooled(std::move(request));
    }
    module.advanceSeconds(1);
    EXPECT_TRUE(texts.waitFor([](const TextEvent& event) { return event.m_text == "after"; }))
        << "the tick's requests behind the one that threw were lost";
    // The first count covers exceptions logged under this prefix by whatever thread, the second
    // the exact line, so together they rule out a second report elsewhere.
    EXPECT_EQ(module.host().countLogLines("!!!bug exception"), 1U);
    EXPECT_EQ(
        module.host().countLogLines("!!!bug exception in vx transport thread: the host's bug"), 1U);
}

TEST(TransportThread, ReportsTheThreadsTwentyToADimensionWhenTheHostAsks) {
    constexpr u32 kThreadReportSwitch = 408;
    RunningModule module;
    auto& reports = module.host().record<ReportEvent>();
    // With 25 threads the list must run past the first dimension, which ends at k20. The module
    // has threads of its own, so the reported total is greater than 25.
    const std::list<IdleThread> threads(25);
    module.advance(20'000);
    EXPECT_EQ(reports.size(), 0u);

    module.host().settings().setConfig(kThreadReportSwitch, 1);
    // Lets the thread notice the switch without time passing. The next report is due 10,000 ms
    // later, so 9,999 ms still show one report and one more millisecond gives the second.
    module.advance(0);
    module.advance(9'999);
    ASSERT_EQ(reports.size(), 1u);
    module.advance(1);
    ASSERT_EQ(reports.size(), 2u);

    ReportEvent report = reports.all().back();
    EXPECT_EQ(report.m_name, "sdk.thread.info");
    EXPECT_GT(report.m_values["sdk_trans_size"], threads.size());
    EXPECT_THAT(report.m_dimensions["sdk_trans_value1"],
                AllOf(StartsWith("k1:"), HasSubstr(",k20:"), Not(EndsWith(","))));
    EXPECT_THAT(report.m_dimensions["sdk_trans_value2"], StartsWith("k21:"));
}

TEST(ConnectionRegistry, AnotherThreadsRemovalWaitsForTheVisitButItsOwnDoesNot) {
    constexpr i32 kConnId = 1;
    const RunningModule module;
    UdpLink link(nullptr, nullptr, nullptr, 0);
    ConnectionRegistry registry;
    EXPECT_TRUE(registry.add(kConnId, &link));
    EXPECT_FALSE(registry.add(kConnId, &link));

    // Declared outside the visit, because a future from std::async waits in its destructor. Inside
    // the callback it would wait for a removal that itself waits for the callback to return.
    std::future<void> removal;
    registry.visit(kConnId, [&](LinkBase&) {
        // Called by the visiting thread itself, so it must return at once; waiting for its own
        // visit would never end.
        registry.remove(kConnId);
        removal = std::async(std::launch::async, [&] { registry.remove(kConnId); });
        // The id is already gone, yet the other thread's removal still waits, so a caller may rely
        // on the visit being over when remove() returns.
        EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    });
    removal.get();
    registry.visit(kConnId, [](LinkBase&) { ADD_FAILURE() << "visited after its removal"; });
}

TEST(ConnectionRegistry, ForgettingALinkAlsoDropsWhatItsVisitAddsMeanwhile) {
    constexpr i32 kConnId = 1;
    constexpr i32 kReconnectedId = 2;
    const RunningModule module;
    UdpLink link(nullptr, nullptr, nullptr, 0);
    ConnectionRegistry registry;
    registry.add(kConnId, &link);

    std::future<void> forgetting;
    registry.visit(kConnId, [&](LinkBase&) {
        forgetting = std::async(std::launch::async, [&] { registry.forget(link); });
        // Once the id is free again, the other thread has dropped it and waits for this visit,
        // which, as a reconnect does, adds the link's new connection.
        EXPECT_TRUE(eventually([&] { return registry.add(kConnId, &link); }));
        registry.add(kReconnectedId, &link);
    });
    // Once forget() has returned, neither the id added again during the visit nor the new one may
    // lead to the link.
    forgetting.get();
    for (const i32 connId : {kConnId, kReconnectedId}) {
        registry.visit(connId, [connId](LinkBase&) {
            ADD_FAILURE() << "connection " << connId << " visited after its link was forgotten";
        });
    }
}

}  // namespace
}  // namespace VXMediaTrans
