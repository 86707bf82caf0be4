#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/thread/thread_event.h"

namespace VXMediaTrans::force {

/// A thread that runs tasks in the order in which they were posted. Any thread may post; `start`
/// and `stop` are its owner's.
class TaskThread {
public:
    using Task = std::function<void()>;

    ~TaskThread() { stop(); }

    void start();
    /// Waits for the task that is running and drops the others.
    void stop();
    /// The task is dropped unless the thread is running.
    void post(Task task);
    void clear();

private:
    void run();
    std::vector<Task> takeTasks();

    std::thread m_thread;
    std::atomic<bool> m_stopFlag = true;
    ThreadEvent m_wakeup;
    std::mutex m_taskMutex;
    std::vector<Task> m_tasks;
};

}  // namespace VXMediaTrans::force
