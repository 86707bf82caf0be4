#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <vxmediatrans/types.h>

namespace VXMediaTrans::stress {

/// Aborts the program when a thread of the run makes no progress for too long, after printing the
/// seed and what each thread was doing. Threads get their slots before `start`; each thread writes
/// only its own slot, and the watchdog reads them all.
class Watchdog {
public:
    class Slot {
    public:
        explicit Slot(std::string name) : m_name(std::move(name)) {}

        /// Says what the thread does from now on; counts as progress.
        void beat(const char* doing);

    private:
        friend class Watchdog;

        const std::string m_name;
        std::atomic<const char*> m_doing{"starting"};
        std::atomic<i64> m_beatMs{0};
    };

    Watchdog(u64 seed, std::chrono::seconds patience);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    Slot& add(std::string name);
    void start();

    /// Prints the stack of every thread of this process to standard error, with gdb.
    static void printStacks();

private:
    void watch();
    [[noreturn]] void bark(const Slot& stuck) const;

    const u64 m_seed;
    const std::chrono::seconds m_patience;
    std::deque<Slot> m_slots;
    std::mutex m_lock;  ///< Guards m_stopping, with m_wake.
    std::condition_variable m_wake;
    bool m_stopping = false;
    std::thread m_thread;
};

}  // namespace VXMediaTrans::stress
