#include "core/call_gate.h"

namespace VXMediaTrans {
namespace {

/// The calls that the thread is inside, counting those it made from inside another.
thread_local u32 t_callDepth = 0;

}  // namespace

bool CallGate::isCallerInside() {
    return t_callDepth != 0;
}

void CallGate::open() {
    const std::lock_guard lock(m_mutex);
    m_open = true;
}

void CallGate::close() {
    std::unique_lock lock(m_mutex);
    m_open = false;
    m_emptied.wait(lock, [this] { return m_callsInside == 0; });
}

bool CallGate::enter() {
    const std::lock_guard lock(m_mutex);
    if (m_open) {
        ++m_callsInside;
        ++t_callDepth;
    }
    return m_open;
}

void CallGate::leave() {
    --t_callDepth;
    const std::lock_guard lock(m_mutex);
    if (--m_callsInside == 0 && !m_open) {
        m_emptied.notify_all();
    }
}

}  // namespace VXMediaTrans
