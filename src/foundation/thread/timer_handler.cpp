#include "foundation/thread/timer_handler.h"

#include "foundation/thread/timer_manager.h"

namespace VXMediaTrans {

TimerHandler::~TimerHandler() {
    stop();
}

void TimerHandler::start(u32 intervalMs) {
    m_active = true;
    if (TimerManager* timers = TimerManager::instance()) {
        timers->add(intervalMs, this);
    }
}

void TimerHandler::stop() {
    m_active = false;
    if (TimerManager* timers = TimerManager::instance()) {
        timers->remove(this);
    }
}

TimerBinding::~TimerBinding() {
    stop();  // before the callback is destroyed
}

void TimerBinding::init(std::function<void()> callback) {
    stop();
    m_callback = std::move(callback);
}

void TimerBinding::onTimer() {
    // A copy, because the callback may rebind this timer or destroy its owner.
    if (const std::function<void()> callback = m_callback) {
        callback();
    }
}

}  // namespace VXMediaTrans
