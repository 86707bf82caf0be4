#pragma once

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

struct PeerAddress {
    u32 m_ip = 0;
    u16 m_port = 0;

    bool isValid() const { return m_ip != 0 && m_port != 0; }
    bool operator==(const PeerAddress&) const = default;
};

/// Another viewer of the stream: one that is in touch with us, or one still to be punched.
struct PeerNode {
    /// Where its messages go.
    PeerAddress& address() { return m_useWan ? m_wan : m_lan; }

    u64 m_uid = 0;
    PeerAddress m_wan;
    PeerAddress m_lan;
    bool m_useWan = true;
    bool m_incoming = true;  ///< It punched us, rather than we it.
    u32 m_uplinkBw = 0;      ///< What it says it has sent to peers lately.
    u32 m_rttMs = 0;

    u32 m_created = 0;
    u32 m_lastRecv = 0;
    u32 m_lastPing = 0;
    u32 m_lastPunch = 0;
    u32 m_punchTimes = 0;
    /// Our address has changed; should the peer fall silent, the proxy may tell it once.
    bool m_proxyPingPending = false;

    // Both sides count their messages, and pings compare the counts to find the loss.
    u32 m_sendCount = 0;
    u32 m_lastPeerSendCount = 0;
    u32 m_recvCount = 0;  ///< Since its last ping.
};

}  // namespace VXMediaTrans
