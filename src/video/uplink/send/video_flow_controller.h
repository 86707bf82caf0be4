#pragma once

#include "video/uplink/send/cycle_budget.h"
#include "video/uplink/send/flow_queue.h"

namespace VXMediaTrans {

/// Stands between the paced policies and the links. In the publisher's flow-control mode it queues
/// packets and releases them within a byte budget; otherwise it passes them straight on.
class VideoFlowController {
public:
    /// What a packet costs of the budget beyond its payload.
    static constexpr u32 kPacketOverheadBytes = 64;

    explicit VideoFlowController(VideoSender& sender) : m_sender(sender) {}

    void send(OutgoingPacket packet, u32 now);
    /// Sends at once. Frames are numbered here when the host wants no gaps for dropped ones.
    void transmit(OutgoingPacket packet, u32 now, u32 linkId);
    void onSendCycle(u32 now);
    void onTimer(u32 tick);
    /// Sends all that is queued, for when packets no longer pass through the queue.
    void drain(u32 now);

    void remove(u32 seq) { m_queue.remove(seq); }
    void setMaxIFrameId(u32 frameId) { m_queue.setMaxIFrameId(frameId); }
    bool isQueueShort() const { return m_queue.canAcceptMore(/*isLowRate=*/true); }
    void resetQueue();
    void reset();

private:
    static constexpr u32 kFrameIdStride = 1000;

    u32 getSendFlowLimit(u32 now);
    u32 wireFrameId(u32 sourceFrameId);

    VideoSender& m_sender;
    FlowQueue m_queue{m_sender, FlowQueue::Owner::kFlowController};
    CycleBudget m_budget;
    u32 m_lastSourceFrameId = 0;
    u32 m_frameCounter = kFrameIdStride;
    bool m_isHeldForPath = false;  ///< The queue holds what a narrow path's limit held back.
};

}  // namespace VXMediaTrans
