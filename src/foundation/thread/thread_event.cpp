/*
 * Pairs a flag that stays set until a wait consumes it with a counter of broadcasts, both guarded
 * by one mutex.
 */
#include "foundation/thread/thread_event.h"

#include <algorithm>
#include <chrono>

namespace VXMediaTrans {
namespace {

// Longer waits would overflow the clock's nanosecond count.
constexpr u64 kMaxTimeoutMs = 1ULL << 40;

}  // namespace

void ThreadEvent::wait() {
    while (!timedWait(kMaxTimeoutMs)) {
    }
}

bool ThreadEvent::timedWait(u64 timeoutMs) {
    const std::chrono::milliseconds timeout(std::min(timeoutMs, kMaxTimeoutMs));
    std::unique_lock lock(m_mutex);
    // The first thread to wake clears `m_signalled`; the others released by the same broadcast
    // still see that the counter has moved on from this value.
    const u64 broadcastsBefore = m_broadcastCount;
    const bool woken = m_condition.wait_for(
        lock, timeout, [&] { return m_signalled || m_broadcastCount != broadcastsBefore; });
    m_signalled = false;
    return woken;
}

void ThreadEvent::notify(bool all) {
    const std::lock_guard lock(m_mutex);
    m_signalled = true;
    if (all) {
        ++m_broadcastCount;
        m_condition.notify_all();
    } else {
        m_condition.notify_one();
    }
}

}  // namespace VXMediaTrans
