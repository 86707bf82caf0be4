#pragma once

#include <condition_variable>
#include <mutex>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Lets a worker sleep until another thread wakes it. No wake-up is lost: a notification that
/// finds nobody waiting ends the next wait at once.
class ThreadEvent {
public:
    void wait();

    /// False when the time ran out.
    bool timedWait(u64 timeoutMs);

    /// Wakes one waiter, or with `all` every thread that waits now.
    void notify(bool all = false);

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_signalled = false;
    u64 m_broadcastCount = 0;
};

}  // namespace VXMediaTrans
