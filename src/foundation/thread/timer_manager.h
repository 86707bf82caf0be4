#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

class TimerHandler;

/// The process-wide set of periodic timers. It has no thread: the transport thread calls `check`.
/// Any thread may add and remove. Callbacks run without the set's lock, so they may change the set
/// and take any lock: a thread that holds a lock which a callback takes may start and stop other
/// timers meanwhile. Removing a handler whose callback is running on another thread waits for that
/// callback to return, so a removed handler may be destroyed at once.
class TimerManager {
public:
    /// Null outside `createTimerManager` and `destroyTimerManager`.
    static TimerManager* instance();

    /// Arms the handler from the module clock, replacing its earlier entry.
    void add(u32 intervalMs, TimerHandler* handler);
    void remove(TimerHandler* handler);

    /// Fires the due timers, once for every interval missed. A timer more than 30 s behind does not
    /// catch up: it fires twice and goes on from `now`. A callback that throws ends the pass, and
    /// the exception goes on to the caller.
    void check(u32 now);

private:
    struct TimerEntry {
        u32 m_interval;
        TimerHandler* m_handler;
        u64 m_serial;
    };

    /// By expiry on the extended clock; equal expiries keep the order of arming.
    using Schedule = std::multimap<i64, TimerEntry>;

    i64 extend(u32 now);
    void removeLocked(std::unique_lock<std::mutex>& lock, TimerHandler* handler);
    void endCallback();

    std::mutex m_mutex;
    std::condition_variable m_callbackEnded;
    /// The serial of the handler whose callback `check` is calling, 0 for none. Not its address:
    /// the callback may destroy its handler, and another thread make a new one at that address.
    u64 m_running = 0;
    std::thread::id m_checkingThread;
    Schedule m_schedule;
    std::unordered_map<TimerHandler*, Schedule::iterator> m_entryByHandler;
    i64 m_extendedNow = 0;
};

void createTimerManager();

/// Called once no other thread uses a timer.
void destroyTimerManager();

}  // namespace VXMediaTrans
