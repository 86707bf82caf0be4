#pragma once

#include <array>
#include <atomic>

#include <vxmediatrans/types.h>

namespace VXMediaTrans {

/// A send limit that follows a path narrower than the stream, so that the flow queue, not the
/// path, drops what does not fit: whole pictures, while the sound gets through.
///
/// The model. A narrow path queues before it drops, so the acknowledgements' round trip rises
/// above the least one seen while the path takes less than is offered; a lossy path loses without
/// queueing, and its round trip stays put. The limit therefore engages only on a round trip that
/// stays `kQueueingRiseMs` above the least for `kRiseHoldMs`, and then takes `kCutShare` of what
/// the path delivered while it queued (the video bytes acknowledged since the rise, and the
/// sound), so that the path's queue drains. It cuts again, never upward, while the rise holds
/// `kCutHoldMs` after and the path carries less than `kCarriedShare` of the limit. From a second
/// after a cut it probes upward, by `kFirstGrowthPercent` and twice as much each second after, up
/// to `kMostGrowthPercent`, so that it finds a path that widened within a few seconds. Once it is
/// `kReleaseShare` of what the stream needs it lets go, and the flow-control mode that it turned
/// on goes off again. A round trip that has not come down `kDrainMs` after the first cut was no
/// queue (a route, or a channel, that takes longer): it becomes the least, and the limit lets go.
/// A rise that no acknowledgement follows for a second is over: the limit probes up again.
///
/// All but `bytesPerSecond` come on the transport thread; the limit is read on the media-task
/// thread too, hence atomic.
class PathSendLimit {
public:
    /// A home router's uplink queues some 50 packets: 50 ms of them at 10 Mbit/s, as three
    /// presenters of 3 Mbit/s share. The rise must stay within what such a queue adds.
    static constexpr u32 kQueueingRiseMs = 30;
    static constexpr u32 kRiseHoldMs = 100;
    static constexpr u32 kCutHoldMs = 500;
    static constexpr u32 kDrainMs = 2000;
    static constexpr u32 kCutShare = 85;  ///< In percent, as the shares below.
    /// What the path must carry of the limit for a further cut to be no use.
    static constexpr u32 kCarriedShare = 95;
    static constexpr u32 kFirstGrowthPercent = 5;
    static constexpr u32 kMostGrowthPercent = 50;
    static constexpr u32 kReleaseShare = 130;

    /// An acknowledgement of a video packet, with its round trip; `soundBytesPerSecond` is what
    /// the sound sends.
    void onAck(u32 rttMs, u32 soundBytesPerSecond, u32 now);
    /// The payload of each video packet newly acknowledged.
    void onAcked(u32 bytes, u32 now);
    /// Once a second; `neededBytesPerSecond` is what the stream needs on a free path.
    void onSecond(u32 neededBytesPerSecond, u32 now);
    void reset();

    /// Bytes per second; 0 while the path takes what is offered.
    u32 bytesPerSecond() const { return m_limitBytes.load(std::memory_order_relaxed); }
    bool isEngaged() const { return bytesPerSecond() != 0; }

private:
    static constexpr u32 kBucketMs = 20;
    static constexpr u32 kBuckets = 50;

    /// Whether it cut: a further cut only while the path takes less than the limit lets through.
    bool cut(u32 rttMs, u32 soundBytesPerSecond, u32 now);
    void release(const char* why);
    /// Video bytes acknowledged per second since `sinceMs`, over at least `kRiseHoldMs` and at
    /// most a second.
    u32 deliveredBytesPerSecond(u32 sinceMs, u32 now);
    void rollBuckets(u32 now);

    std::atomic<u32> m_limitBytes{0};
    u32 m_leastRttMs = 0;   ///< 0: none yet.
    u32 m_riseSinceMs = 0;  ///< When the round trip rose and stayed up; 0: it has not.
    u32 m_lastCutMs = 0;
    u32 m_firstCutMs = 0;       ///< Of the cuts since the round trip rose; 0: none.
    u32 m_leastSinceCutMs = 0;  ///< The least round trip since then.
    u32 m_growthPercent = kFirstGrowthPercent;

    std::array<u32, kBuckets> m_ackedBytes{};  ///< By 20 ms of the module clock, newest first.
    u32 m_bucketStartMs = 0;                   ///< Of the newest bucket; 0: none yet.
    u32 m_firstAckMs = 0;
    u32 m_lastAckMs = 0;  ///< Of the newest acknowledgement with a round trip.
};

}  // namespace VXMediaTrans
