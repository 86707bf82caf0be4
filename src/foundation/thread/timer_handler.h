#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// A periodic timer in the process-wide `TimerManager`. It fires on the transport thread; any
/// thread may start and stop it, and so may its own callback. On another thread `start` and `stop`
/// wait while this timer's callback runs, so do not hold a lock that it takes while calling them;
/// other timers' callbacks do not matter. Once `stop` has returned the callback is not running.
class TimerHandler {
public:
    TimerHandler() = default;
    virtual ~TimerHandler();

    TimerHandler(const TimerHandler&) = delete;
    TimerHandler& operator=(const TimerHandler&) = delete;

    /// Arms the timer from now, also when it is armed already.
    void start(u32 intervalMs);
    void stop();
    bool isActive() const { return m_active; }
    /// Unique to this timer for the life of the process, unlike its address.
    u64 serial() const { return m_serial; }

    virtual void onTimer() = 0;

private:
    static inline std::atomic<u64> s_nextSerial = 1;

    std::atomic<bool> m_active = false;
    const u64 m_serial = s_nextSerial++;
};

/// A timer that calls a function. Its owner embeds it; destruction stops it.
class TimerBinding : public TimerHandler {
public:
    TimerBinding() = default;
    explicit TimerBinding(std::function<void()> callback) : m_callback(std::move(callback)) {}
    ~TimerBinding() override;

    /// Sets the callback and leaves the timer stopped.
    void init(std::function<void()> callback);

    /// `callback` is a member function of the owner, or a function that takes the owner.
    template <typename Owner, typename Callback>
    void init(Owner* owner, Callback callback) {
        init([owner, callback] {
            if (owner != nullptr) {
                std::invoke(callback, owner);
            }
        });
    }

    void onTimer() override;

private:
    std::function<void()> m_callback;
};

/// A timer that calls a member function: `m_timer.bind(this, &Owner::onTick)`.
class MemberTimerHandler : public TimerBinding {
public:
    template <typename Owner, typename Result, typename Class>
    void bind(Owner* owner, Result (Class::*operation)()) {
        init(owner, operation);
    }
};

}  // namespace VXMediaTrans
