/*
 * Merges pushed audio and video into one list ordered by decode time and hands out the part that
 * is ready to send. The push methods check and adjust timestamps on the caller's thread, then post
 * the insertion to the task thread for that kind; `insert` places the packet and wakes the sender.
 * `pop` first thins out a long backlog, then cuts the list where `findSplit` allows. The list and
 * the time of the last drop are guarded by `m_mutex`, while the push state is atomic because
 * `dropFrames` changes the priority limit from the thread that pops.
 */
#include "rtmp/queue/av_data_processor.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "rtmp/rtmp_log.h"

namespace VXMediaTrans::force {
namespace {

constexpr std::size_t kMaxHeldPackets = 30;
constexpr std::size_t kDropBacklogPackets = 90;
constexpr i64 kDropSpanUsec = 2'000'000;

}  // namespace

void AVDataProcessor::start() {
    rtmpLog().info("AVDataProcessor start");
    m_audioTasks.start();
    m_videoTasks.start();
}

void AVDataProcessor::stop() {
    rtmpLog().info("AVDataProcessor stop");
    // The threads stop before the list is cleared; the other way round, an insertion still under
    // way could leave a packet behind for the next push.
    m_audioTasks.stop();
    m_videoTasks.stop();
    // Without this reset, a new push whose times start near zero would be refused as running
    // backwards.
    m_lastVideoDts = 0;
    m_lastAudioDts = 0;
    m_gotFirstKeyframe = false;
    m_minPriority = kAcceptAll;
    clear();
}

void AVDataProcessor::clear() {
    rtmpLog().info("AVDataProcessor clear");
    const std::lock_guard lock(m_mutex);
    m_packets.clear();
    // A stale value would block drops in the next push, whose packets would all seem older than
    // the last drop.
    m_lastDropDtsUsec = 0;
}

bool AVDataProcessor::passesKeyframeGate(const PushedVideoFrame& frame) {
    if (m_gotFirstKeyframe) {
        return true;
    }
    if (!frame.m_keyframe) {
        rtmpLog().error("AVDataProcessor pushVideoData no first keyframe");
        return false;
    }
    rtmpLog().info("AVDataProcessor pushVideoData first keyframe comes %llu",
                   static_cast<u64>(frame.m_dtsMs));
    m_gotFirstKeyframe = true;
    return true;
}

// Returns the payload size that was accepted, or 0 for a refused frame.
i32 AVDataProcessor::pushVideoData(const PushedVideoFrame& frame, RtmpEncodeType encodeType) {
    if (!passesKeyframeGate(frame)) {
        return 0;
    }
    const i64 lastDts = m_lastVideoDts;
    if (frame.m_dtsMs < lastDts) {
        rtmpLog().error("AVDataProcessor pushVideoData current dts %llu < last %llu",
                        static_cast<u64>(frame.m_dtsMs), static_cast<u64>(lastDts));
        return 0;
    }
    if (frame.m_dtsMs - lastDts > kMaxQuietGapMs) {
        rtmpLog().warn("AVDataProcessor pushVideoData current dts %llu > last %llu",
                       static_cast<u64>(frame.m_dtsMs), static_cast<u64>(lastDts));
    }
    // Keeps video times strictly rising: after 40, another frame at 40 is queued as 41.
    const i64 dts = std::max<i64>(frame.m_dtsMs, lastDts + 1);
    m_lastVideoDts = dts;

    EncoderPacket packet = makeVideoPacket(frame, encodeType, dts);
    // A key frame needs no earlier frame, so it lifts the limit before the check below.
    if (frame.m_keyframe) {
        m_minPriority = kAcceptAll;
    }
    // Read once, so that the test and the log agree even if a drop changes the limit meanwhile.
    // After a drop whose highest priority was 1, frames of priority 0 and 1 are refused until the
    // next key frame.
    if (const i32 minPriority = m_minPriority; packet.m_priority <= minPriority) {
        rtmpLog().warn("AVDataProcessor pushVideoData minPriority:%d, packetPriority:%d",
                       minPriority, packet.m_priority);
        return 0;
    }
    // Taken before the packet is moved away.
    const i32 size = packet.size();
    postInsertion(m_videoTasks, std::move(packet));
    return size;
}

bool AVDataProcessor::pushAudioData(const PushedAudioFrame& frame) {
    if (!m_gotFirstKeyframe) {
        return false;
    }
    const i64 lastDts = m_lastAudioDts;
    if (frame.m_timestampMs < lastDts) {
        rtmpLog().error("AVDataProcessor pushAudioData current pts %llu < last %llu",
                        static_cast<u64>(frame.m_timestampMs), static_cast<u64>(lastDts));
        return false;
    }
    if (frame.m_timestampMs - lastDts > kMaxQuietGapMs) {
        rtmpLog().warn("AVDataProcessor pushAudioData current dts %llu > last %llu",
                       static_cast<u64>(frame.m_timestampMs), static_cast<u64>(lastDts));
    }
    // Unlike video, audio keeps a repeated timestamp as it is.
    m_lastAudioDts = frame.m_timestampMs;
    postInsertion(m_audioTasks, makeAudioPacket(frame.m_data, frame.m_timestampMs));
    return true;
}

void AVDataProcessor::postInsertion(TaskThread& tasks, EncoderPacket packet) {
    // The list node is made here, so that the task allocates nothing and cannot throw.
    PacketList single;
    single.push_back(std::move(packet));
    // The lambda is mutable because `insert` empties the captured list.
    tasks.post([this, single = std::move(single)]() mutable { insert(single); });
}

void AVDataProcessor::insert(PacketList& single) {
    const i64 dts = single.front().m_dtsMs;
    const std::lock_guard lock(m_mutex);
    // Searching from the back is short, as new packets belong near the end. Audio and video arrive
    // from different threads, so either may have to go before packets already queued. Inserting 30
    // into 10, 20, 40 stops at 20 and places it before 40; a packet with an equal time goes after
    // the queued one.
    const auto notLater = std::find_if(m_packets.rbegin(), m_packets.rend(),
                                       [dts](const auto& queued) { return queued.m_dtsMs <= dts; });
    m_packets.splice(notLater.base(), single);
    if (m_wakeup) {
        // Runs with `m_mutex` held, so the wakeup must not call `pop` itself.
        m_wakeup();
    }
}

PacketList AVDataProcessor::pop() {
    const std::lock_guard lock(m_mutex);
    dropFrames();
    auto split = findSplit();
    // With no place to split, as when only one kind arrives, all but the newest 30 packets go: of
    // 35 queued, the first 5 leave.
    if (split == m_packets.begin() && m_packets.size() > kMaxHeldPackets) {
        split = std::prev(m_packets.end(), kMaxHeldPackets);
    }
    PacketList ready;
    ready.splice(ready.end(), m_packets, m_packets.begin(), split);
    return ready;
}

/// The place after the newest audio packet that is older than the newest video packet, else the
/// front. Each kind comes in order of time, so nothing can come later that belongs before that
/// place; the newest video waits for the sound that may still come before it. The older video
/// need not be queued still: sound between it and the newest, which came after it was sent, goes
/// too, or the end of a push would keep it.
PacketList::iterator AVDataProcessor::findSplit() {
    const auto isVideo = [](const EncoderPacket& packet) { return packet.isVideo(); };
    const auto oldest = m_packets.rend();
    // For audio 10, video 20, audio 30, video 40, audio 50, the newest video is 40 and the audio
    // before it 30, so the first three packets leave and the last two stay. Without video, or
    // without audio before the newest video, the result is the front.
    const auto newestVideo = std::find_if(m_packets.rbegin(), oldest, isVideo);
    const auto audio = std::find_if_not(newestVideo, oldest, isVideo);
    return audio != oldest ? audio.base() : m_packets.begin();
}

void AVDataProcessor::dropFrames() {
    // `pop` calls this with `m_mutex` held. Both limits must be met: at least 90 packets that span
    // at least two seconds.
    if (m_packets.size() < kDropBacklogPackets) {
        return;
    }
    const i64 oldestUsec = m_packets.front().m_dtsUsec;
    const i64 newestUsec = m_packets.back().m_dtsUsec;
    // Lets one backlog be thinned only once: after a drop whose newest packet was at 5,000,000,
    // the next has to wait until the front has reached that time.
    const bool lastDropStillQueued = oldestUsec < m_lastDropDtsUsec;
    if (newestUsec - oldestUsec < kDropSpanUsec || lastDropStillQueued) {
        return;
    }
    m_lastDropDtsUsec = newestUsec;

    i32 highestDropped = kAcceptAll;
    const auto dropped = m_packets.remove_if([&highestDropped](const EncoderPacket& packet) {
        // Audio, H.265 and H.264 of the highest drop priority stay in the queue.
        if (packet.m_type != EncoderPacket::Type::kH264 ||
            packet.m_dropPriority == kHighestPriority) {
            return false;
        }
        highestDropped = std::max(highestDropped, packet.m_dropPriority);
        return true;
    });
    // If nothing was removed, this is still `kAcceptAll` and new frames are not restricted.
    m_minPriority = highestDropped;
    if (dropped > 0) {
        rtmpLog().info("AVDataProcessor dropFrames %d %d %d", highestDropped,
                       static_cast<int>(dropped), static_cast<int>(m_packets.size()));
    }
}

}  // namespace VXMediaTrans::force
