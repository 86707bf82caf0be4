#include "core/call_gate.h"

namespace VXMediaTrans {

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
    }
    return m_open;
}

void CallGate::leave() {
    const std::lock_guard lock(m_mutex);
    if (--m_callsInside == 0 && !m_open) {
        m_emptied.notify_all();
    }
}

}  // namespace VXMediaTrans
