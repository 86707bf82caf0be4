/*
 * Drives the module from a host's side through loading, init, joining, leaving, uninit and
 * release, and checks that ticks come only in the channel and that no thread or descriptor stays
 * behind. Tests that look for such leftovers take a ProcessResources before they load the library
 * and ask it again once the module has stopped, so it has to be declared first. runSession is the
 * shared body of the first two tests: it steps the host's clock and compares the ticks and pings
 * that came. Later tests stop or hinder the module at awkward moments: when a thread cannot start,
 * from inside a callback, while another thread posts, and at process exit.
 */
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <vxmediatrans/vxmediatrans.h>

#include "support/arrived.h"
#include "support/loaded_module.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;

constexpr u8 kFrame[] = {0, 0, 0, 1, 0x65};

// Counting /proc/self/fd includes the descriptor that the iterator itself holds open. It is in the
// first count and in the later ones alike, so it cancels out when they are compared.
std::ptrdiff_t countEntries(const char* directory) {
    return std::distance(std::filesystem::directory_iterator(directory), {});
}

/// Notes the process's threads and descriptors, to see later that none was added.
class ProcessResources {
public:
    ProcessResources() {
        // A sanitizer starts a thread of its own along with the process's first.
        std::thread([] {}).join();
        m_threads = countEntries("/proc/self/task");
        m_descriptors = countEntries("/proc/self/fd");
    }

    // Only growth is a failure; counts below the first ones pass. Threads are polled until the
    // deadline, while descriptors are counted once, after that wait, since a closed one leaves the
    // table at once.
    testing::AssertionResult areBack() const {
        // The kernel lists a joined thread for a moment longer.
        const auto deadline = std::chrono::steady_clock::now() + standin::kPatience;
        while (countEntries("/proc/self/task") > m_threads) {
            if (std::chrono::steady_clock::now() > deadline) {
                return testing::AssertionFailure() << "a thread is left";
            }
            std::this_thread::yield();
        }
        if (countEntries("/proc/self/fd") > m_descriptors) {
            return testing::AssertionFailure() << "a descriptor is left";
        }
        return testing::AssertionSuccess();
    }

private:
    std::ptrdiff_t m_threads = 0;
    std::ptrdiff_t m_descriptors = 0;
};

/// Makes every new thread fail, by asking for a stack that no machine has.
class ThreadFamine {
public:
    ThreadFamine() {
        // The saved attributes serve twice: the destructor puts them back as the default, then
        // destroys them.
        pthread_getattr_default_np(&m_saved);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        // 2^60 bytes is more than the address space can hold, so mapping the stack fails and so
        // does creating the thread. Setting the size succeeds, because only sizes that are too
        // small are rejected here.
        pthread_attr_setstacksize(&huge, std::size_t{1} << 60);
        // The default holds for the whole process, for threads created without attributes of their
        // own. It is copied, so the local object can be destroyed right after.
        pthread_setattr_default_np(&huge);
        pthread_attr_destroy(&huge);
    }

    ~ThreadFamine() {
        pthread_setattr_default_np(&m_saved);
        pthread_attr_destroy(&m_saved);
    }

private:
    pthread_attr_t m_saved{};
};

void sendVideoFrame(ModuleHarness& module) {
    VideoUploadDataRequest frame;
    frame.m_data = module.host().memory().copyOf(kFrame);
    frame.m_length = sizeof kFrame;
    module.call(frame);
}

// A failed ASSERT here returns from this function only, not from the test that called it, so
// callers that loop must look at HasFailure().
void runSession(u32 seconds) {
    LoadedModule module;
    auto& texts = module.host().record<TextEvent>();
    auto& ticks = module.host().record<TickEvent>();
    // A ping is expected before the tick of the same second is recorded, hence the + 1: the first
    // ping sees 0 ticks and notes 1.
    std::vector<u32> pingedAtTick;
    module.host().on<PMedia2SignalPing>(
        [&](const PMedia2SignalPing&) { pingedAtTick.push_back(ticks.size() + 1); });

    module.fillUser();
    LoopbackTextRequest echo;
    echo.m_text = "hello";
    module.call(echo);
    ASSERT_EQ(arrived(texts.waitForFirst()).m_text, "hello");

    module.advanceSeconds(2);
    EXPECT_EQ(ticks.size(), 0u) << "the tick belongs to the channel";

    module.join();
    // Read before the clock is advanced, as tick times are counted from here: tick 3 must carry
    // joinTime + 3000.
    const u32 joinTime = module.host().clock().now();
    module.advanceSeconds(seconds);
    module.leave();
    // Two more seconds after leaving would add two ticks if the module went on ticking, and the
    // count below would no longer equal `seconds`.
    module.advanceSeconds(2);

    ASSERT_EQ(ticks.size(), seconds);
    std::vector<u32> everyFifth;
    for (u32 tick = 1; const TickEvent& event : ticks.all()) {
        EXPECT_EQ(event.m_tick, tick);
        EXPECT_EQ(event.m_now, joinTime + tick * 1000);
        // Pings go with the first tick and each fifth one after it: 12 seconds give 1, 6 and 11.
        if (tick % 5 == 1) {
            everyFifth.push_back(tick);
        }
        ++tick;
    }
    EXPECT_EQ(pingedAtTick, everyFifth);
}

TEST(Lifecycle, ASessionTicksInTheChannelAndLeavesNothingBehind) {
    const ProcessResources resources;
    runSession(12);
    EXPECT_TRUE(resources.areBack());
}

TEST(Lifecycle, SurvivesManySessionsAndReloadsInOneProcess) {
    constexpr int kLoads = 20;
    constexpr int kSessionsPerLoad = 10;
    const ProcessResources resources;
    for (int load = 0; load < kLoads && !HasFailure(); ++load) {
        {
            // Holds the library loaded while ten sessions come and go, so they share one load and
            // its static state. The inner scope ends this hold before isLoaded() is asked, and the
            // next round starts from a fresh load.
            const ModuleLibrary keptLoaded;
            for (int session = 0; session < kSessionsPerLoad && !HasFailure(); ++session) {
                // Six seconds is the shortest session with a second ping, at tick 6.
                runSession(6);
                EXPECT_TRUE(resources.areBack());
            }
        }
        EXPECT_FALSE(ModuleLibrary::isLoaded());
    }
}

TEST(Lifecycle, TicksOnTheRealClockWithoutBeingWoken) {
    LoadedModule module({.m_clockMode = standin::Clock::Mode::kReal});
    auto& ticks = module.host().record<TickEvent>();
    module.join();
    // Nothing advances the clock here, and the second tick shows that the timer goes on after its
    // first.
    EXPECT_TRUE(ticks.waitForCount(2));
}

TEST(Lifecycle, ThereIsOneModuleObjectAndReleasingItStopsIt) {
    const ProcessResources resources;
    const ModuleLibrary library;
    standin::Host host;
    const TransModConfig config;

    EXPECT_EQ(library.get(), nullptr);
    ASSERT_EQ(library.create(), 1);
    ITransMod* module = library.get();
    // create() returns 1 when it makes the object and 0 when there already is one, which stays in
    // place.
    EXPECT_EQ(library.create(), 0);
    EXPECT_EQ(library.get(), module);
    EXPECT_EQ(module->getUserInfo(), nullptr);
    EXPECT_NE(module->init(nullptr, &config), 0);

    ASSERT_EQ(module->init(&host, &config), 0);
    standin::Host otherHost;
    // Returns 0 like a first init, so the return value alone does not tell that the new host was
    // ignored.
    EXPECT_EQ(module->init(&otherHost, &config), 0);
    EXPECT_EQ(module->getCallback(), &host) << "a second init changes nothing";

    // There is no uninit before this: release has to stop the running module itself, and a second
    // release must do no harm.
    library.release();
    library.release();
    EXPECT_EQ(library.get(), nullptr);
    EXPECT_EQ(host.memory().liveBlocks(), 0u);
    EXPECT_TRUE(resources.areBack());
}

TEST(Lifecycle, UninitLeavesTheChannelAndInitStartsAfresh) {
    LoadedModule module;
    auto& ticks = module.host().record<TickEvent>();
    module.join();
    module.advanceSeconds(2);
    module.uninit();
    EXPECT_EQ(module.host().countLogLines("SwitchHandler onLeaveChannel end"), 1u);
    EXPECT_EQ(module.module().getCallback(), nullptr);
    EXPECT_EQ(module.module().getUserInfo(), nullptr);

    module.init();
    EXPECT_EQ(module.module().getUserInfo()->getUid(), 0u);
    module.join();
    module.advanceSeconds(1);
    // Matches the tick's number only. The recorder outlives uninit, so the list spans both
    // sessions, and the final 1 shows that the numbering restarted.
    const auto tick = [](u32 number) { return testing::Field(&TickEvent::m_tick, number); };
    EXPECT_THAT(ticks.all(), ElementsAre(tick(1), tick(2), tick(1)));
}

TEST(Lifecycle, InitFailsAndUndoesItselfWhenAThreadCannotStart) {
    const ProcessResources resources;
    const ModuleLibrary library;
    library.create();
    const TransModConfig config;

    // Each line comes on the initialising thread, just before it starts another thread.
    for (const char* lastGoodLine : {"set AvailableDir", "wait transport thread wakeup",
                                     "vx transport thread ok", "vx mediaTask thread ok"}) {
        SCOPED_TRACE(lastGoodLine);
        standin::Host host;
        // Declared after the host and inside the loop, so the normal stack size is back before the
        // next round. Should the log line come twice, emplace destroys the old famine first, so
        // the huge size is never saved as the one to restore.
        std::optional<ThreadFamine> famine;
        host.on<LogEvent>([&](const LogEvent& line) {
            if (std::strstr(line.m_text, lastGoodLine) != nullptr) {
                famine.emplace();
            }
        });
        EXPECT_NE(library.get()->init(&host, &config), 0);
        EXPECT_EQ(library.get()->getCallback(), nullptr);
        EXPECT_EQ(host.memory().liveBlocks(), 0u);
        EXPECT_TRUE(resources.areBack());
    }

    // The same module object must still start after four failed inits, now that threads can be
    // created again.
    standin::Host host;
    EXPECT_EQ(library.get()->init(&host, &config), 0);
    library.release();
}

TEST(Lifecycle, AHostMayPostFromEveryCallbackUntilTheLastOne) {
    LoadedModule module;
    std::atomic<int> posted = 0;
    module.host().on<LogEvent>([&](const LogEvent&) {
        // One flag for each thread: a log line raised by this thread's own posting returns at
        // once, while other threads may still post.
        thread_local bool t_posting = false;
        // Posting and handling log too, so the chain needs an end.
        if (t_posting || ++posted > 2000) {
            return;
        }
        t_posting = true;
        module.call(WifiRssiRequest());
        sendVideoFrame(module);
        t_posting = false;
    });
    module.join();
    module.advanceSeconds(3);
    // Also renews the allowance of 2000, so that callbacks during uninit can post again even if
    // the session used it up; otherwise the last check could fail.
    const int postedBeforeUninit = posted.exchange(0);
    module.uninit();
    EXPECT_GT(postedBeforeUninit, 0);
    EXPECT_GT(posted, 0);
}

TEST(Lifecycle, StoppingFromInsideACallbackIsRefusedAndTheModuleRunsOn) {
    for (const bool onModuleThread : {true, false}) {
        SCOPED_TRACE(onModuleThread ? "on a thread of the module" : "inside a call");
        LoadedModule module;
        const ModuleLibrary library;
        std::atomic<int> attempts = 0;
        const auto stopFromHere = [&] {
            // Only the first callback tries to stop the module. The echo sent later raises the
            // text callback again, and a second attempt there would be one too many.
            if (attempts++ == 0) {
                module.module().uninit();
                library.release();
            }
        };
        if (onModuleThread) {
            module.host().on<TextEvent>([&](const TextEvent&) { stopFromHere(); });
        } else {
            module.host().on<LogEvent>([&](const LogEvent& line) {
                if (std::strstr(line.m_text, "call RequestPoster onSetStreamName") != nullptr) {
                    stopFromHere();
                }
            });
        }
        auto& texts = module.host().record<TextEvent>();
        if (onModuleThread) {
            module.call(LoopbackTextRequest());
        } else {
            module.call(SetStreamNameRequest());
        }
        // The text callback runs on a thread of the module, so the queue is flushed before the
        // attempts are counted.
        module.flush();
        ASSERT_GT(attempts, 0);
        EXPECT_EQ(
            module.host().countLogLines("[vxcall] uninit refused: called from inside a callback"),
            1u);
        EXPECT_EQ(module.host().countLogLines("[vxcall] releaseVXTransMod refused"), 1u);

        LoopbackTextRequest echo;
        echo.m_text = "still running";
        module.call(echo);
        EXPECT_TRUE(texts.waitFor([](const TextEvent& text) {
            return text.m_text == "still running";
        })) << "the module runs on";
        EXPECT_EQ(library.get(), &module.module());
        module.uninit();
        EXPECT_EQ(module.module().getCallback(), nullptr);
        // Exactly one such line, from the uninit just made outside a callback, shows that the
        // refused attempt did not get this far.
        EXPECT_EQ(module.host().countLogLines("[vxcall] transmod uint"), 1u);
    }
}

TEST(Lifecycle, RequestsMayRaceWithInitAndUninit) {
    LoadedModule module;
    module.host().stopRecording();
    // Declared after the module, so its destructor asks the thread to stop and joins it before the
    // module that it uses is destroyed. The test expects no value: it fails by a crash, a hang or
    // a sanitizer's report.
    const std::jthread caller([&module](const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            module.call(RuntimeInfoRequest());
            module.call(AutoLowLatencyStateRequest());
            module.call(PicAddToRenderRequest());
            std::this_thread::yield();
        }
    });
    for (int round = 0; round < 20; ++round) {
        module.join();
        module.uninit();
        module.init();
    }
}

TEST(LifecycleDeathTest, AProcessMayExitInTheChannelWithoutUninit) {
    // This style runs the test binary anew for the child instead of only forking, so the child
    // does not inherit the state of threads from earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto exitWhileRunning = [] {
        // Runs after the library's static destructors, and gives its threads time to meet them.
        std::atexit([] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
        // Loaded after the atexit call on purpose: exit handlers run in reverse order, so the
        // sleep, registered first, comes last.
        LoadedModule module({.m_clockMode = standin::Clock::Mode::kReal});
        module.join();
        sendVideoFrame(module);
        module.host().clock().advance(10'000);
        // std::exit does not unwind the stack, so the module's destructor never runs. That is what
        // is tested, but it also means that the directory must be removed by hand.
        std::filesystem::remove_all(module.directory().path());
        std::exit(0);
    };
    EXPECT_EXIT(exitWhileRunning(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace VXMediaTrans
