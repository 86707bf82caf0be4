#pragma once

#include <utility>

#include "p2p/sub_stream.h"

namespace VXMediaTrans {

/// The app's counts of P2P signalling, and of the proxy video that passes through the peer stream
/// managers. Transport thread only.
class P2PStatics {
public:
    /// Since the last reset.
    struct Totals {
        u32 m_signalBytes = 0;
        u32 m_streamDataBytes = 0;  ///< From the video proxy.
        u32 m_peerVideoBytes = 0;
        u32 m_cdnVideoBytes = 0;
        u32 m_videoSends = 0;  ///< One for each packet and peer.
        PerSubStream<u32> m_videoSendsPerSubStream{};
        PerSubStream<u32> m_subStreamDelays{};  ///< Smoothed.
    };

    void addP2pSignalFlow(u32 bytes) {
        m_totals.m_signalBytes += bytes;
        m_pendingSignalBytes += bytes;
    }
    /// The signalling bytes since the last call.
    u32 takeSignalFlow() { return std::exchange(m_pendingSignalBytes, 0); }

    void addStreamDataFlow(u32 bytes) { m_totals.m_streamDataBytes += bytes; }
    void addPeerVideoRecv(u32 bytes) { m_totals.m_peerVideoBytes += bytes; }
    void addCdnVideoRecv(u32 bytes) { m_totals.m_cdnVideoBytes += bytes; }
    void addVideoSend(u32 index, u32 peers) {
        m_totals.m_videoSends += peers;
        m_totals.m_videoSendsPerSubStream[index] += peers;
    }
    void addSubStreamDelay(u32 index, u32 delayMs) {
        smoothDelay(m_totals.m_subStreamDelays[index], delayMs);
    }

    const Totals& getTotals() const { return m_totals; }
    void reset() { *this = {}; }

private:
    Totals m_totals;
    u32 m_pendingSignalBytes = 0;
};

}  // namespace VXMediaTrans
