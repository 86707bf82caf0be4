#pragma once

#include <array>
#include <map>

#include "foundation/stats/sample_window_stat.h"
#include "video/uplink/send/outgoing_packet.h"

namespace VXMediaTrans {

class StringBuilder;
class VideoSender;

/// Where packets wait while the uplink is short of bandwidth. They leave in sequence order. When
/// too many wait, whole frames are dropped, those first that the fewest others depend on.
class FlowQueue {
public:
    enum class Owner { kFlowController, kSendPolicy };

    FlowQueue(VideoSender& sender, Owner owner) : m_sender(sender), m_owner(owner) {}

    /// A drop is reported to the sender, which then removes packets from its other queues.
    void addPacket(OutgoingPacket packet, u32 now);
    /// The queue must not be empty.
    OutgoingPacket pop(u32 now);
    void remove(u32 seq);
    void setMaxIFrameId(u32 frameId);
    void reset();
    /// Empties the queue into the front of the two lists.
    void getUploadAndResendList(PacketList& upload, PacketList& resend);

    bool empty() const { return queueSize() == 0; }
    u32 queueSize() const;
    /// The payload size of the next packet; 0 when there is none.
    u32 frontSize() const;
    bool canAcceptMore(bool isLowRate) const;
    bool canSendFec() const;

    /// Describes the time since the last call.
    void appendInfo(StringBuilder& text);

private:
    enum FrameClass : u32 { kI, kP, kB, kClassCount };

    struct Entry {
        OutgoingPacket m_packet;
        u32 m_queuedInTime;
    };
    using PacketMap = std::map<u32, Entry>;

    static constexpr u32 kDelaySamples = 2000;

    static FrameClass classify(const PStreamData3& packet);
    /// kClassCount when the queue is empty.
    u32 frontClass() const;
    u32 threshold(u32 holdMs, u32 defaultSize) const;
    /// The flow controller's send limit behind a narrow path, in bytes per second; 0: none.
    u32 pathSendLimit() const;
    void checkQueueAndDrop(u32 now);
    void dropOneFrame(u32 now);
    void dropFrame(PacketMap& packets, u32 seq, u32 frameType, bool waitsForIFrame, u32 now);

    VideoSender& m_sender;
    const Owner m_owner;
    std::array<PacketMap, kClassCount> m_packets;
    u32 m_maxIFrameId = 0;
    u32 m_inCount = 0;
    u32 m_outCount = 0;
    u32 m_deleteCount = 0;
    SampleWindowStat m_delays{kDelaySamples};
};

}  // namespace VXMediaTrans
