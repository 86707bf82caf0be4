/*
 * Ends the process with a report when a thread stops beating. Slots are added first, then `start`
 * runs `watch` on a thread of its own, which compares the slots' last beats with the clock about
 * once a second. An overdue slot leads to `bark`, which lists the slots, has gdb print the stacks
 * and aborts.
 */
#include "stress/watchdog.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace VXMediaTrans::stress {
namespace {

// Steady time, so that a change of the system's clock cannot look like a hang.
i64 nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void Watchdog::printStacks() {
    std::string pid = std::to_string(getpid());
    std::string gdb = "gdb";
    std::string batch = "-batch";
    std::string attach = "-p";
    std::string command = "-ex";
    std::string backtraces = "thread apply all bt 30";
    char* arguments[] = {gdb.data(),     batch.data(),      attach.data(), pid.data(),
                         command.data(), backtraces.data(), nullptr};
    pid_t child = 0;
    if (posix_spawnp(&child, "gdb", nullptr, nullptr, arguments, environ) == 0) {
        // Waiting keeps this process alive until gdb has read its stacks.
        waitpid(child, nullptr, 0);
    } else {
        std::fputs("vxstress: gdb could not be started for the stacks\n", stderr);
    }
}

void Watchdog::Slot::beat(const char* doing) {
    // Only the pointer is kept, so the text must outlive its use, as a literal does.
    m_doing = doing;
    m_beatMs = nowMs();
}

Watchdog::Watchdog(u64 seed, std::chrono::seconds patience) : m_seed(seed), m_patience(patience) {}

Watchdog::~Watchdog() {
    {
        // Setting the flag under the lock keeps the wake-up from falling between the watcher's
        // test of it and its sleep.
        const std::scoped_lock lock(m_lock);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Not joinable when `start` was never called.
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

Watchdog::Slot& Watchdog::add(std::string name) {
    // A deque leaves its elements in place as it grows, so slots handed out earlier stay valid.
    Slot& slot = m_slots.emplace_back(std::move(name));
    // Without this first beat the time would be 0, and the slot could look overdue at the first
    // round.
    slot.beat("starting");
    return slot;
}

void Watchdog::start() {
    m_thread = std::thread([this] { watch(); });
}

void Watchdog::watch() {
    const i64 patienceMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_patience).count();
    std::unique_lock lock(m_lock);
    // Gives false after a second without a stop, which runs a round, and true once stopping. With
    // a patience of 60 s, a hang is thus noticed at about 61 s.
    while (!m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stopping; })) {
        const i64 now = nowMs();
        for (const Slot& slot : m_slots) {
            if (now - slot.m_beatMs > patienceMs) {
                bark(slot);
            }
        }
    }
}

void Watchdog::bark(const Slot& stuck) const {
    const i64 now = nowMs();
    std::fprintf(stderr, "vxstress: HANG with --seed %llu: %s made no progress for %lld s\n",
                 static_cast<unsigned long long>(m_seed), stuck.m_name.c_str(),
                 static_cast<long long>((now - stuck.m_beatMs) / 1000));
    for (const Slot& slot : m_slots) {
        std::fprintf(stderr, "  %-12s %s, for %lld ms\n", slot.m_name.c_str(), slot.m_doing.load(),
                     static_cast<long long>(now - slot.m_beatMs));
    }
    std::fflush(stderr);
    printStacks();
    std::abort();
}

}  // namespace VXMediaTrans::stress
