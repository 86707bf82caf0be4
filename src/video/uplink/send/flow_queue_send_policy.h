#pragma once

#include "video/uplink/send/cycle_budget.h"
#include "video/uplink/send/flow_queue.h"
#include "video/uplink/send/video_send_policy.h"

namespace VXMediaTrans {

/// Sends by a byte budget instead of a packet pace, past the flow controller's queue: first its
/// backlog, then resends, new packets and parity. What does not fit joins the backlog.
class FlowQueueSendPolicy final : public VideoSendPolicy {
public:
    explicit FlowQueueSendPolicy(VideoSender& sender) : VideoSendPolicy(sender) {}

    Type getPolicyType() const override { return Type::kFlowQueue; }
    void onSendCycle(u32 now) override;
    void onTimer(u32 tick, u32 now) override;
    void onIFrame(u32 frameId) override { m_queue.setMaxIFrameId(frameId); }
    void removeResend(u32 seq) override;
    void reset() override;
    Lists takeLists() override;

private:
    struct Cycle {
        u32 m_now;
        u32 m_budget;
        bool m_hasSent = false;

        bool allows(u32 bytes) const;
    };

    struct Flow {
        u32 m_packets = 0;
        u64 m_bytes = 0;
    };

    u32 getSendFlowLimit(u32 now);
    void sendStreamFromFlowQueue(Cycle& cycle);
    void addQueue(PacketList& list, Cycle& cycle);
    void sendStream(OutgoingPacket packet, Cycle& cycle);
    void sendParity(Cycle& cycle);

    FlowQueue m_queue{m_sender, FlowQueue::Owner::kSendPolicy};
    CycleBudget m_budget;
    Flow m_normal;  ///< These two count from the last info line.
    Flow m_resend;
};

}  // namespace VXMediaTrans
