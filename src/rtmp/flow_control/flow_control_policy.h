#pragma once

#include <atomic>
#include <memory>
#include <utility>

#include "rtmp/flow_control/flow_control_callback_base.h"

namespace VXMediaTrans {

enum class FlowControlKind : i32 {
    kNone = 0,
    kFastReacting = 1,
    kTwfcp = 2,
};

/// Chooses the video bitrate of an upload by comparing the bytes that enter its send queue with
/// the bytes that leave it. Bitrates are in bits per second.
class FlowControlPolicy {
public:
    virtual ~FlowControlPolicy() = default;

    /// Call before `start`.
    virtual void setBitrates(i32 minBps, i32 maxBps, i32 initialBps) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;

    /// A video frame was queued; called on the media-task thread.
    virtual void onInput(i32 bytes) = 0;
    /// A video frame was written; called on the send thread.
    virtual void onSent(i32 bytes) = 0;

    /// The connection falls behind and carries less than the lowest bitrate.
    bool isSendBelowMinBitrate() const { return m_belowMin; }

protected:
    explicit FlowControlPolicy(std::shared_ptr<FlowControlCallbackBase> callback)
        : m_callback(std::move(callback)) {}

    std::shared_ptr<FlowControlCallbackBase> m_callback;  ///< May be null.
    std::atomic<bool> m_belowMin = false;
};

}  // namespace VXMediaTrans
