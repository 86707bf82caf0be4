#include "rtmp/queue/task_thread.h"

#include <utility>

#include "foundation/thread/module_thread.h"

namespace VXMediaTrans::force {

void TaskThread::start() {
    if (!m_thread.joinable()) {
        m_stopFlag = false;
        m_thread = std::thread([this] {
            markModuleThread();
            run();
        });
    }
}

void TaskThread::stop() {
    m_stopFlag = true;
    if (m_thread.joinable()) {
        m_wakeup.notify(false);
        m_thread.join();
    }
    clear();
}

void TaskThread::post(Task task) {
    if (m_stopFlag) {
        return;
    }
    {
        const std::lock_guard lock(m_taskMutex);
        m_tasks.push_back(std::move(task));
    }
    m_wakeup.notify(false);
}

void TaskThread::clear() {
    takeTasks();
}

std::vector<TaskThread::Task> TaskThread::takeTasks() {
    const std::lock_guard lock(m_taskMutex);
    return std::exchange(m_tasks, {});
}

void TaskThread::run() {
    while (!m_stopFlag) {
        m_wakeup.wait();
        for (const Task& task : takeTasks()) {
            if (m_stopFlag) {
                return;
            }
            task();
        }
    }
}

}  // namespace VXMediaTrans::force
