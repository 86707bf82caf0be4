#include "foundation/thread/timer_thread.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "foundation/log.h"
#include "foundation/text/time_text.h"
#include "foundation/thread/module_thread.h"
#include "platform/thread.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kResolutionMs = 50;

}  // namespace

TimerThread::TimerThread(Callback callback) : m_callback(std::move(callback)) {}

TimerThread::~TimerThread() {
    stop();
}

void TimerThread::setCallback(Callback callback, u32 intervalMs, u32 count) {
    stop();
    m_callback = std::move(callback);
    start(intervalMs, count);
}

void TimerThread::start(u32 intervalMs, u32 count) {
    stop();
    if (count == 0 || !m_callback) {
        return;
    }
    m_running = true;
    m_thread = std::thread(&TimerThread::run, this, std::max(intervalMs, kResolutionMs), count);
}

void TimerThread::stop() {
    m_running = false;
    if (m_thread.joinable()) {
        m_interruption.notify();
        m_thread.join();
    }
}

void TimerThread::run(u32 intervalMs, u32 count) {
    using Clock = std::chrono::steady_clock;
    markModuleThread();
    platform::setCurrentThreadName("vx timer");
    Clock::time_point lastFiring = Clock::now();
    while (m_running && count > 0) {
        m_interruption.timedWait(kResolutionMs);
        const Clock::time_point now = Clock::now();
        if (m_running && now - lastFiring >= std::chrono::milliseconds(intervalMs)) {
            lastFiring = now;
            --count;
            fire();
        }
    }
    m_running = false;
}

void TimerThread::fire() {
    try {
        m_callback(unixTimeMs());
    } catch (const std::exception& error) {
        logMessage(kLogError, "%s !!!bug exception in timer thread: %s", LogTag::kTransthread,
                   error.what());
    }
}

}  // namespace VXMediaTrans
