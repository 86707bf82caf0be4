#include "support/module_harness.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

#include <vxmediatrans/events/core.h>
#include <vxmediatrans/requests/channel.h>
#include <vxmediatrans/user_info.h>

namespace VXMediaTrans {

ModuleHarness::ModuleHarness(const ModuleOptions& options)
    : m_host(options.m_clockMode, options.m_startMs) {
    m_config.m_qvsMode = options.m_qvsMode;
    m_config.m_signalPort = options.m_signalPort;
    m_host.m_dataDirectory =
        options.m_dataDirectory.empty() ? m_directory.path() + "/" : options.m_dataDirectory;
    m_host.m_dataDirectory.copy(m_config.m_availableDir, sizeof m_config.m_availableDir - 1);
    m_host.on<TextEvent>([this](const TextEvent& event) { runTask(event.m_text); });
    if (options.m_beforeInit) {
        options.m_beforeInit(m_host);
    }
}

void ModuleHarness::init() {
    if (m_module->init(&m_host, &m_config) != 0) {
        throw std::runtime_error("the module did not start");
    }
}

void ModuleHarness::uninit() {
    m_module->uninit();
    EXPECT_EQ(m_host.memory().liveBlocks(), 0u) << "host memory was not freed";
    EXPECT_EQ(m_host.liveDecoders(), 0u) << "decoders were not released";
}

void ModuleHarness::fillUser(const TestUser& user) {
    UserInfoParams params;
    params.m_uid = user.m_uid;
    params.m_appIds = &user.m_appId;
    params.m_appIdCount = 1;
    params.m_topSid = user.m_topSid;
    params.m_subSid = user.m_subSid;
    params.m_loginMode = user.m_loginMode;
    m_module->getUserInfo()->init(params);
}

void ModuleHarness::join(const TestUser& user) {
    fillUser(user);
    setJoined(true);
}

void ModuleHarness::leave() {
    setJoined(false);
}

void ModuleHarness::setJoined(bool joined) {
    ChannelJoinStatusRequest request;
    request.m_joined = joined;
    call(request);
    // The second cycle lets the one that took the request note the clock before it moves.
    flush();
    flush();
}

void ModuleHarness::flush() {
    runOnTransportThread([] {});
}

void ModuleHarness::advance(u32 ms) {
    m_host.clock().advance(ms);
    // A cycle reads the clock, runs requests, then timers. The first cycle may have read the old
    // time, the second has the new one, and the third shows that the second has ended.
    flush();
    flush();
    flush();
}

void ModuleHarness::advanceSeconds(u32 seconds) {
    for (u32 i = 0; i < seconds; ++i) {
        advance(1000);
    }
}

void ModuleHarness::runOnTransportThread(std::function<void()> function) {
    std::packaged_task<void()> task(std::move(function));
    const std::future<void> done = task.get_future();
    LoopbackTextRequest request;
    {
        const std::scoped_lock lock(m_tasksLock);
        request.m_text = "harness task " + std::to_string(++m_taskCount);
        m_tasks.emplace(request.m_text, std::move(task));
    }
    call(request);
    if (done.wait_for(standin::kPatience) != std::future_status::ready) {
        // The task refers to this stack, so the test cannot go on.
        std::fputs("the transport thread does not answer\n", stderr);
        std::abort();
    }
}

void ModuleHarness::runTask(const std::string& name) {
    std::unique_lock lock(m_tasksLock);
    auto task = m_tasks.extract(name);
    lock.unlock();
    if (task) {
        task.mapped()();
    }
}

}  // namespace VXMediaTrans
