#include "rtmp/queue/data_process_base.h"

#include <algorithm>
#include <utility>

#include "rtmp/avc_parser.h"
#include "rtmp/rtmp_log.h"

namespace VXMediaTrans::force {
namespace {

constexpr char kTag[] = "DataProcessBase";
constexpr i64 kUsecPerMs = 1000;
constexpr i32 kH265KeyframePriority = 2;
constexpr i32 kH265FramePriority = 1;

}  // namespace

void DataProcessBase::setCallback(std::function<void()> wakeup) {
    const std::lock_guard lock(m_mutex);
    m_wakeup = std::move(wakeup);
}

EncoderPacket DataProcessBase::makeVideoPacket(const PushedVideoFrame& frame,
                                               RtmpEncodeType encodeType, i64 dtsMs) {
    EncoderPacket packet;
    packet.m_keyframe = frame.m_keyframe;
    packet.m_dtsMs = dtsMs;
    packet.m_dtsUsec = frame.m_dtsMs * kUsecPerMs;
    // Moving the decode time must not leave it behind the presentation time.
    packet.m_ptsMs = dtsMs == frame.m_dtsMs ? frame.m_ptsMs : std::max<i64>(frame.m_ptsMs, dtsMs);

    if (encodeType == RtmpEncodeType::kH264Encode) {
        packet.m_type = EncoderPacket::Type::kH264;
        AvcParser::parseFrame(frame.m_data, packet);
        if (frame.m_keyframe) {
            packet.m_priority = packet.m_dropPriority = kHighestPriority;
        }
    } else {
        packet.m_type = EncoderPacket::Type::kH265;
        packet.m_data.assign(frame.m_data.begin(), frame.m_data.end());
        packet.m_priority = packet.m_dropPriority =
            frame.m_keyframe ? kH265KeyframePriority : kH265FramePriority;
    }

    if (packet.m_data.empty()) {
        rtmpLog().error("%s parse avc pakcet error %p %d %p %d", kTag,
                        static_cast<const void*>(packet.m_data.data()), packet.size(),
                        static_cast<const void*>(frame.m_data.data()),
                        static_cast<int>(frame.m_data.size()));
    }
    return packet;
}

EncoderPacket DataProcessBase::makeAudioPacket(std::span<const u8> data, i64 timestampMs) {
    return {.m_data = {data.begin(), data.end()},
            .m_type = EncoderPacket::Type::kAudio,
            .m_keyframe = true,
            .m_ptsMs = timestampMs,
            .m_dtsMs = timestampMs,
            .m_dtsUsec = timestampMs * kUsecPerMs};
}

}  // namespace VXMediaTrans::force
