#pragma once

#include <functional>
#include <list>
#include <mutex>

#include "rtmp/encoder_packet.h"
#include "rtmp/rtmp_stream_params.h"

namespace VXMediaTrans::force {

using PacketList = std::list<EncoderPacket>;

/// The queue between the host's frames and the send thread of an upload. Frames are pushed on the
/// media-task thread and popped on the send thread; `m_mutex` guards the list and the wake-up.
class DataProcessBase {
public:
    virtual ~DataProcessBase() = default;

    virtual void start() = 0;
    /// Drops what is queued and starts over, as if no frame had been seen.
    virtual void stop() = 0;

    /// `wakeup` is called, under the queue's lock, when `pop` may have something to give.
    void setCallback(std::function<void()> wakeup);

    /// Returns the size of the queued packet, or 0 when the frame is refused.
    virtual i32 pushVideoData(const PushedVideoFrame& frame, RtmpEncodeType encodeType) = 0;
    virtual bool pushAudioData(const PushedAudioFrame& frame) = 0;

    /// Takes the packets that are ready to be sent, oldest first.
    virtual PacketList pop() = 0;

protected:
    /// A longer step between two frames of one kind is worth a warning.
    static constexpr i64 kMaxQuietGapMs = 100;
    /// The priority of an H.264 key frame; frames that have it are never dropped.
    static constexpr i32 kHighestPriority = 3;

    /// `dtsMs` is the frame's decode time, moved on if it repeated the one before.
    static EncoderPacket makeVideoPacket(const PushedVideoFrame& frame, RtmpEncodeType encodeType,
                                         i64 dtsMs);
    static EncoderPacket makeAudioPacket(std::span<const u8> data, i64 timestampMs);

    std::mutex m_mutex;
    PacketList m_packets;
    std::function<void()> m_wakeup;
};

}  // namespace VXMediaTrans::force
