#pragma once

#include <deque>
#include <optional>

#include "foundation/object_pool.h"
#include "protocol/messages/stream_data.h"
#include "video/link/video_proxy_config.h"
#include "video/uplink/rate/nack_fec_method.h"
#include "video/uplink/send/uplink_fec_switch.h"
#include "video/uplink/send/video_rs_fec_encoder.h"

namespace VXMediaTrans {

/// Protects the packets with Reed-Solomon parity. A group's parity waits until all of the group has
/// been sent, and is dropped when all of it has been acknowledged by then.
class VideoRSFECSender {
public:
    explicit VideoRSFECSender(VideoSender& sender) : m_sender(sender), m_switch(sender) {}

    /// Before the frame is cut into packets.
    void onFrame(bool isKeyFrame, u32 size, u32 now);
    /// Leaves the packet as it was.
    void addMediaPacket(PStreamData3& packet, u32 now);

    bool trySendFec(u32 now);
    /// Spends from the budget. A packet that does not fit is dropped.
    bool trySendFec(u32 now, u32& budget);
    std::size_t getQueuedCount() const { return isActive() ? m_fecQueue.size() : 0; }

    void onDisableFecbyFlowCtrl(bool isEnabled);
    void setFecConfigs(const Protection& protection) { m_protection = protection; }
    void applyFecConfig();
    void onTimer();
    void reset();

private:
    using FecMode = VideoProxyConfig::FecMode;

    struct Setting {
        u32 m_rate = 0;  ///< Parity per data packet, in 1/256.
        u32 m_frames = 0;
    };

    const VideoProxyConfig& config() const;
    bool isActive() const;
    /// The parity count, when the packet just added completes the group.
    std::optional<u32> closeByFrames(bool isLastOfFrame);
    std::optional<u32> closeBySize(FecMode mode) const;
    void queueParity(VideoRsFecEncoder::Parity parity, u32 now);
    /// Empty when no parity is ready.
    PoolPtr<PUplinkVideoRsFec> takeReady();
    void send(PUplinkVideoRsFec& message, u32 now);

    VideoSender& m_sender;
    VideoRsFecEncoder m_encoder;
    UplinkFecSwitch m_switch;
    std::deque<PoolPtr<PUplinkVideoRsFec>> m_fecQueue;
    std::optional<Protection> m_protection;
    Setting m_frameSetting;
    Setting m_groupSetting;  ///< That of the frame which opened the group.
    u32 m_framesInGroup = 0;
    bool m_isEnabledByFlowCtrl = true;
};

}  // namespace VXMediaTrans
