#pragma once

#include <atomic>
#include <map>
#include <set>

#include "protocol/messages/stream_config.h"
#include "protocol/messages/stream_data.h"
#include "standin/proxy/media_proxy.h"

namespace VXMediaTrans::standin {

/// Acknowledges each of a presenter's packets, with the bitmaps of those before it.
class AckService final : public ProxyService {
public:
    explicit AckService(MediaProxy& proxy);

    /// The configuration that makes a client heed the bitmaps. Without it, an acknowledgement
    /// settles every packet up to its own.
    static PVideoConfig bitmapAckConfig(u32 appId);

    /// While set, nothing is acknowledged.
    std::atomic<bool> m_silent{false};
    /// The uplink bandwidth (kbps) and loss (1/10000) that the acknowledgements tell the client.
    /// A bandwidth of 0, as from a proxy that estimates nothing, also sends no loss.
    std::atomic<u32> m_bandwidthKbps{0};
    std::atomic<u32> m_lossRate{0};
    /// While set, the acknowledgements tell instead what the proxy measured of each sender over the
    /// last second: the share of packets that never came in order, and a bandwidth a quarter above
    /// the rate that came, as there is no bottleneck here to find.
    std::atomic<bool> m_measures{false};

private:
    /// What one sender delivered in the current second, and the figures of the last one.
    struct Measure {
        u64 startMs = 0;
        u64 bytes = 0;
        u32 inOrder = 0;
        u32 missed = 0;
        u32 bandwidthKbps = 0;
        u32 lossRate = 0;
    };

    void onPacket(const Peer& peer, const PStreamData3& packet);
    const Measure& measure(const Peer& peer, const PStreamData3& packet);

    MediaProxy& m_proxy;
    std::map<StreamGroupId, std::set<u32>> m_received;
    std::map<Peer, Measure> m_measured;
};

}  // namespace VXMediaTrans::standin
