#include "rtmp/queue/audio_only_data_process.h"

#include <algorithm>
#include <utility>

#include "rtmp/rtmp_log.h"

namespace VXMediaTrans {
namespace {

constexpr char kTag[] = "AudioOnlyDataProcess";

}  // namespace

void AudioOnlyDataProcess::start() {
    rtmpLog().info("%s start", kTag);
}

void AudioOnlyDataProcess::stop() {
    rtmpLog().info("%s stop", kTag);
    m_lastAudioDts = 0;
    const std::lock_guard lock(m_mutex);
    m_packets.clear();
}

bool AudioOnlyDataProcess::pushAudioData(const PushedAudioFrame& frame) {
    const i64 lastDts = m_lastAudioDts;
    if (frame.m_timestampMs < lastDts) {
        rtmpLog().error("%s pushAudioData current pts %llu < last %llu", kTag,
                        static_cast<u64>(frame.m_timestampMs), static_cast<u64>(lastDts));
        return false;
    }
    if (frame.m_timestampMs - lastDts > kMaxQuietGapMs) {
        rtmpLog().warn("%s pushAudioData current dts %llu > last %llu", kTag,
                       static_cast<u64>(frame.m_timestampMs), static_cast<u64>(lastDts));
    }
    const i64 dts = std::max<i64>(frame.m_timestampMs, lastDts + 1);
    m_lastAudioDts = dts;

    EncoderPacket packet = makeAudioPacket(frame.m_data, dts);
    const std::lock_guard lock(m_mutex);
    m_packets.push_back(std::move(packet));
    // Each packet wakes the sender, as in a queue with video: one held back for company would
    // wait for the next, and the last of a push for ever.
    if (m_wakeup) {
        m_wakeup();
    }
    return true;
}

force::PacketList AudioOnlyDataProcess::pop() {
    const std::lock_guard lock(m_mutex);
    return std::exchange(m_packets, {});
}

}  // namespace VXMediaTrans
