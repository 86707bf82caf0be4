#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "foundation/thread/work_queue.h"
#include "foundation/thread/x_thread.h"
#include "protocol/messages/dialing.h"

namespace VXMediaTrans {

/// Runs the network probes that the host orders, one test at a time, on a thread of its own that
/// sleeps while there is none. Results leave as event reports.
///
/// Any thread may start a test or post an answer. `m_lock` guards only which test is loaded; the
/// test itself belongs to the dialing thread, which works on it without a lock, since closing a
/// link waits for the transport thread.
class DialingTestManager final : public XThread {
public:
    DialingTestManager();
    ~DialingTestManager() override;

    /// Loads the test under the key "AutomatedTestConfig", if there is one and none is loaded.
    void startDialingTest(const std::map<std::string, std::string>& configuration);
    /// Takes the whole frame of the servers' proxy list.
    void postVpListRes(std::string frame);
    void postUdpPingRes(const PDialingTestUdpPingRes& answer);

    // For the items.
    static u32 nextRequestId();
    void reportResult(const std::string& actType, u64 value, const std::vector<u64>& values,
                      const std::string& explanation) const;

private:
    struct Task;
    using Answer = std::variant<std::string, PDialingTestUdpPingRes>;

    void step(u32 now) override;
    void onThreadExit() override;

    void post(Answer answer);
    std::shared_ptr<Task> currentTask() const;
    static void onDialingTestVpListRes(Task* task, const std::string& frame);
    static void onDialingPingRes(Task* task, const PDialingTestUdpPingRes& answer, u32 now);
    static bool runTask(Task& task, u32 now);
    void unloadTask();

    const u64 m_reportStreamId;
    std::atomic<bool> m_reportStreamAdded = false;
    WorkQueue<Answer> m_answers;

    mutable std::recursive_mutex m_lock;
    std::shared_ptr<Task> m_task;
};

}  // namespace VXMediaTrans
