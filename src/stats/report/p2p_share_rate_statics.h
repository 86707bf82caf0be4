#pragma once

#include <string>

#include "p2p/sub_stream.h"

namespace VXMediaTrans {

/// How much of a stream comes from peers, for the debug dump. Transport thread only.
class P2PShareRateStatics {
public:
    void addRecv(u32 index, u32 bytes, bool fromPeer, bool duplicate);
    void addSent(u32 index) { ++m_sentPackets[index]; }
    /// The line for the dump. The packet counts start again; the byte totals run on.
    std::string dumpAndRestart();
    void resetAll() { *this = {}; }

private:
    struct Origin {
        u64 m_bytes = 0;
        u64 m_duplicateBytes = 0;
        PerSubStream<u32> m_packets{};
    };

    Origin m_peers;
    Origin m_cdn;
    PerSubStream<u32> m_sentPackets{};
};

}  // namespace VXMediaTrans
