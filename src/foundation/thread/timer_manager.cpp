#include "foundation/thread/timer_manager.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "foundation/host.h"
#include "foundation/sequence.h"
#include "foundation/thread/timer_handler.h"

namespace VXMediaTrans {
namespace {

constexpr i64 kMaxCatchUpMs = 30000;
constexpr u32 kMinIntervalMs = 1;  // with 0 a pass would never end

std::atomic<TimerManager*> g_timerManager = nullptr;

}  // namespace

void createTimerManager() {
    if (g_timerManager == nullptr) {
        g_timerManager = new TimerManager;
    }
}

void destroyTimerManager() {
    delete g_timerManager.exchange(nullptr);
}

TimerManager* TimerManager::instance() {
    return g_timerManager;
}

void TimerManager::add(u32 intervalMs, TimerHandler* handler) {
    const u32 interval = std::max(intervalMs, kMinIntervalMs);
    std::unique_lock lock(m_mutex);
    removeLocked(lock, handler);
    const i64 expiry = extend(host::tickCount()) + interval;
    m_entryByHandler[handler] =
        m_schedule.emplace(expiry, TimerEntry{interval, handler, handler->serial()});
}

void TimerManager::remove(TimerHandler* handler) {
    std::unique_lock lock(m_mutex);
    removeLocked(lock, handler);
}

void TimerManager::removeLocked(std::unique_lock<std::mutex>& lock, TimerHandler* handler) {
    // Its own callback, or what it calls, may stop or destroy it: that must not wait for itself.
    if (std::this_thread::get_id() != m_checkingThread) {
        m_callbackEnded.wait(lock, [&] { return m_running != handler->serial(); });
    }
    if (const auto found = m_entryByHandler.extract(handler)) {
        m_schedule.erase(found.mapped());
    }
}

void TimerManager::check(u32 now) {
    std::unique_lock lock(m_mutex);
    m_checkingThread = std::this_thread::get_id();
    const i64 extendedNow = extend(now);
    while (!m_schedule.empty() && m_schedule.begin()->first <= extendedNow) {
        auto node = m_schedule.extract(m_schedule.begin());
        const TimerEntry entry = node.mapped();
        const bool tooLate = extendedNow - node.key() > kMaxCatchUpMs;
        node.key() = tooLate ? extendedNow : node.key() + entry.m_interval;
        m_entryByHandler[entry.m_handler] = m_schedule.insert(std::move(node));
        m_running = entry.m_serial;
        lock.unlock();
        try {
            // It may destroy the handler, which is only compared from here on.
            entry.m_handler->onTimer();
        } catch (...) {
            // It ends the pass, and the transport thread goes on: nobody may wait for it any more.
            lock.lock();
            endCallback();
            m_checkingThread = {};
            throw;
        }
        lock.lock();
        endCallback();
    }
    m_checkingThread = {};
}

void TimerManager::endCallback() {
    m_running = 0;
    m_callbackEnded.notify_all();
}

// Carries the wrapping module clock on into 64 bits, so that expiries sort rightly across the wrap.
i64 TimerManager::extend(u32 now) {
    m_extendedNow = seqWiden(now, m_extendedNow);
    return m_extendedNow;
}

}  // namespace VXMediaTrans
