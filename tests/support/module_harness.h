#pragma once

#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include <vxmediatrans/module.h>

#include "standin/host.h"
#include "support/temp_dir.h"

namespace VXMediaTrans {

struct ModuleOptions {
    standin::Clock::Mode m_clockMode = standin::Clock::Mode::kManual;
    u64 m_startMs = standin::Clock::kDefaultStartMs;
    bool m_qvsMode = true;
    u16 m_signalPort = 0;
    /// Where the module keeps its caches, for the host and in the configuration; a fresh
    /// temporary folder when empty. It ends with a slash.
    std::string m_dataDirectory{};
    /// Sets the host up, for what the module reads or says while it starts.
    std::function<void(standin::Host&)> m_beforeInit = nullptr;
};

/// The user with which a harness fills the user record.
struct TestUser {
    u64 m_uid = 1001;
    u32 m_appId = 10;
    u64 m_topSid = 5000;
    u64 m_subSid = 5001;
    u32 m_loginMode = 0;
};

/// Drives a module as a host does, through the public interface alone. `RunningModule` and
/// `LoadedModule` supply the module. Stopping it fails the test if any host memory is left.
class ModuleHarness {
public:
    ModuleHarness(const ModuleHarness&) = delete;
    ModuleHarness& operator=(const ModuleHarness&) = delete;

    standin::Host& host() { return m_host; }
    ITransMod& module() { return *m_module; }
    /// The directory that the module may write to.
    const TempDir& directory() const { return m_directory; }

    /// The constructors call this, and the destructors `uninit`.
    void init();
    void uninit();

    void call(TransMessage& request) { m_module->call(&request); }
    void call(TransMessage&& request) { call(request); }

    void fillUser(const TestUser& user = {});
    /// Fills the user record and joins. Like `leave`, it returns when the module has done so.
    void join(const TestUser& user = {});
    void leave();

    /// Runs `function` on the transport thread, after the control requests sent so far, and gives
    /// its result. It travels as a `TextEvent`, which a recording of those will show.
    template <typename Function>
    auto onTransportThread(Function function) {
        std::packaged_task<decltype(function())()> task(std::move(function));
        runOnTransportThread([&task] { task(); });
        return task.get_future().get();
    }

    /// Waits until the control requests sent so far have been handled.
    void flush();

    /// Moves the clock and waits until the timers due by then have fired. The module looks at its
    /// timers only once 50 ms have passed since its last look.
    void advance(u32 ms);
    /// Lets the one-second tick run so many times, each at its own second.
    void advanceSeconds(u32 seconds);

protected:
    explicit ModuleHarness(const ModuleOptions& options);
    ~ModuleHarness() = default;

    ITransMod* m_module = nullptr;

private:
    void setJoined(bool joined);
    void runOnTransportThread(std::function<void()> function);
    void runTask(const std::string& name);

    TempDir m_directory;
    TransModConfig m_config;
    standin::Host m_host;

    std::mutex m_tasksLock;
    std::map<std::string, std::packaged_task<void()>> m_tasks;
    u64 m_taskCount = 0;
};

}  // namespace VXMediaTrans
