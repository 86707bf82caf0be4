#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include <vxmediatrans/types.h>

#include "foundation/thread/thread_event.h"

namespace VXMediaTrans {

/// A thread of its own that calls one function periodically, at a resolution of 50 ms. For work
/// that must not depend on the transport thread. One thread at a time controls it, and never the
/// callback.
class TimerThread {
public:
    /// Receives the firing time in milliseconds since 1970.
    using Callback = std::function<void(u64 unixTimeMs)>;

    static constexpr u32 kUnlimited = 0xffffffff;

    TimerThread() = default;
    explicit TimerThread(Callback callback);
    ~TimerThread();

    /// Replaces the callback and starts.
    void setCallback(Callback callback, u32 intervalMs, u32 count = kUnlimited);

    /// Stops, then fires `count` times. Starts nothing without a callback or with a count of 0.
    void start(u32 intervalMs, u32 count = kUnlimited);

    /// Returns once a running callback has finished.
    void stop();

    bool isRunning() const { return m_running; }

private:
    void run(u32 intervalMs, u32 count);
    void fire();

    Callback m_callback;
    std::atomic<bool> m_running = false;
    ThreadEvent m_interruption;
    std::thread m_thread;
};

}  // namespace VXMediaTrans
