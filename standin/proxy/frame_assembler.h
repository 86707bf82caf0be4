#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "protocol/messages/stream_data.h"
#include "standin/proxy/media_proxy.h"

namespace VXMediaTrans::standin {

/// Puts the frames of one presenter's video together again at a proxy, and rebuilds lost packets
/// from their parity. It keeps everything, so a proxy has it only when a test adds it.
class FrameAssembler final : public ProxyService {
public:
    explicit FrameAssembler(MediaProxy& proxy);

    /// The complete frames, by their ids. Any thread may call these two.
    std::map<u32, std::string> frames() const;
    u32 rebuiltPackets() const { return m_rebuiltPackets; }
    /// The parity packets that came, and the bytes of their blocks.
    u32 parityPackets() const { return m_parityPackets; }
    u64 parityBytes() const { return m_parityBytes; }

    std::atomic<bool> m_ignoresResends{false};
    /// While set, each rebuilt packet goes on to the proxy's other services as if it had come from
    /// the presenter: it is acknowledged and relayed.
    std::atomic<bool> m_passesRebuiltOn{false};

private:
    void onPacket(const PStreamData3& packet);
    /// The packets that it rebuilt.
    std::vector<PStreamData3> onParity(const PUplinkVideoRsFec& parity);

    MediaProxy& m_proxy;

    mutable std::mutex m_lock;
    std::map<u32, PStreamData3> m_packets;
    std::map<u32, std::map<u8, std::string>> m_parity;  ///< By first sequence number and index.
    std::atomic<u32> m_rebuiltPackets{0};
    std::atomic<u32> m_parityPackets{0};
    std::atomic<u64> m_parityBytes{0};
};

}  // namespace VXMediaTrans::standin
