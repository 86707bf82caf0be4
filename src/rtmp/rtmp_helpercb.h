#pragma once

#include <atomic>

#include <vxmediatrans/events/rtmp.h>

#include "rtmp/flow_control/flow_control_callback_base.h"

namespace VXMediaTrans {

struct EncoderPacket;

/// Turns what happens to one push into events for the host, report data and retries.
///
/// `onCallback` and `notify` run on the upload's send thread, of which there is one at a time.
/// `onFlowControl` runs on whichever thread drives the upload's policy.
class RtmpHelpercb final : public FlowControlCallbackBase {
public:
    explicit RtmpHelpercb(u64 streamId) : m_streamId(streamId) {}

    /// Tells the host a result. A send error is retried until too many have followed a successful
    /// connect; then the host is asked to take over.
    void onCallback(RtmpResult result);

    /// Counts a packet that was sent in the stream's report.
    void notify(const EncoderPacket& packet) const;

    void onFlowControl(i32 bitrateBps) override;

    /// Has the next successful connect announced as a reconnect. Call between `stop` and `start`.
    void markReconnecting() { m_reconnecting = true; }

private:
    static constexpr u32 kMaxRetries = 3;

    void onConnected();
    void retry();
    void askHostToReconnect();

    const u64 m_streamId;
    std::atomic<bool> m_reconnecting = false;
    std::atomic<i64> m_lastFlowControlResult = 0;
    bool m_connectedOnce = false;
    u32 m_sendErrorCount = 0;
    u32 m_reconnectCount = 0;
};

}  // namespace VXMediaTrans
