#pragma once

#include <deque>

#include "foundation/object_pool.h"
#include "protocol/messages/stream_data.h"

namespace VXMediaTrans {

/// A packet on its way to the links. It owns a packet that has never been sent. One that is to be
/// sent again is borrowed from the sender, which takes it out of every queue before releasing it.
class OutgoingPacket {
public:
    explicit OutgoingPacket(PoolPtr<PStreamData3> packet)
        : m_packet(packet.get()), m_owned(std::move(packet)) {}
    /// `isTimerStopped`: the packet needs a new resend timer once it has left.
    OutgoingPacket(PStreamData3& sentPacket, bool isTimerStopped)
        : m_packet(&sentPacket), m_isTimerStopped(isTimerStopped) {}

    PStreamData3& operator*() const { return *m_packet; }
    PStreamData3* operator->() const { return m_packet; }
    u32 size() const { return static_cast<u32>(m_packet->m_payload.size()); }
    bool isResend() const { return !m_owned; }
    bool isTimerStopped() const { return m_isTimerStopped; }
    void onTimerStopped() { m_isTimerStopped = true; }

    PoolPtr<PStreamData3> release() && { return std::move(m_owned); }

private:
    PStreamData3* m_packet;
    PoolPtr<PStreamData3> m_owned;
    bool m_isTimerStopped = false;
};

using PacketList = std::deque<OutgoingPacket>;

inline OutgoingPacket takeFront(PacketList& list) {
    OutgoingPacket packet = std::move(list.front());
    list.pop_front();
    return packet;
}

}  // namespace VXMediaTrans
