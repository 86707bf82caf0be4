#pragma once

#include <condition_variable>
#include <mutex>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// Lets any number of calls through while it is open, and closes only once they have all left.
/// Entering never blocks, so a call may enter again from inside itself.
class CallGate {
public:
    /// One call's stay; tests false when the gate was closed.
    class Pass {
    public:
        explicit Pass(CallGate& gate) : m_gate(gate), m_entered(gate.enter()) {}
        ~Pass() {
            if (m_entered) {
                m_gate.leave();
            }
        }

        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        explicit operator bool() const { return m_entered; }

    private:
        CallGate& m_gate;
        const bool m_entered;
    };

    void open();
    /// Turns new calls away and waits for those inside. Not to be called from one of them.
    void close();

    /// Whether the calling thread is inside a call that some gate let through.
    static bool isCallerInside();

private:
    bool enter();
    void leave();

    std::mutex m_mutex;
    std::condition_variable m_emptied;
    bool m_open = false;
    u32 m_callsInside = 0;
};

}  // namespace VXMediaTrans
