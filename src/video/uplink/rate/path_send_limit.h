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
/// sound), so that the path's queue drains. While the rise holds it looks again every
/// `kCutHoldMs`, and cuts again, never upward, where the path carries less than `kCarriedShare` of
/// the limit or its queue still fills: the least round trip of a look climbs `kFillingRiseMs`
/// above the lowest of the looks since the last cut. A limit a few percent above the path is
/// carried nearly whole but fills the queue; a longer route is carried whole at a high, flat round
/// trip, and cuts no further. From a second after a cut it probes upward, by
/// `kFirstGrowthPercent` of what the stream needs and twice as much each second after, up to
/// `kMostGrowthPercent`: steps of the stream, not of the limit, so that presenters who share a
/// path and are cut to a share of what each delivered come closer at each cut; but a limit under
/// half of what the stream needs steps by those shares of twice itself, so that a probe does not
/// overrun a path far narrower than the stream and drop its sound. Once it has held
/// a second at `kReleaseShare` of what the stream needs it lets go, and the flow-control mode that
/// it turned on goes off again. A round trip that has not come down by `kFillingRiseMs` for
/// `kDrainMs` after a cut, or after the first look of a rise that kept the limit as it was, was
/// no queue (a route, or a channel, that takes longer): it becomes the least, and the limit lets
/// go. A rise that no acknowledgement follows for a second is over: the
/// limit probes up again.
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
    /// How far the least round trip of a look may climb above the lowest of the looks before, and
    /// the queue counts as filling: a path that carries the limit and still queues more takes
    /// less than it.
    static constexpr u32 kFillingRiseMs = 10;
    static constexpr u32 kFirstGrowthPercent = 5;
    static constexpr u32 kMostGrowthPercent = 50;
    /// A limit under 1/`kStepBaseShare` of what the stream needs steps by shares of that many
    /// times itself instead, so that a probe does not overrun a path far narrower than the stream.
    static constexpr u32 kStepBaseShare = 2;
    static constexpr u32 kReleaseShare = 130;
    /// How long after the first acknowledgement of a link that is back its round trips are not
    /// looked at.
    static constexpr u32 kSettleMs = 2000;

    /// An acknowledgement of a video packet, with its round trip; `soundBytesPerSecond` is what
    /// the sound sends.
    void onAck(u32 rttMs, u32 soundBytesPerSecond, u32 now);
    /// What each video packet newly acknowledged cost of the limit: its payload and overhead.
    void onAcked(u32 bytes, u32 now);
    /// Once a second; `neededBytesPerSecond` is what the stream needs on a free path.
    void onSecond(u32 neededBytesPerSecond, u32 now);
    void reset();
    /// The link to the proxy was lost and is back. The limit and what was delivered before say
    /// nothing of the path now, and the first round trips are no narrow path's queue: the proxy
    /// takes back its viewers and what waited for it meanwhile, and acknowledges little of it
    /// yet, so that a cut would take a share of that little and hold the live pictures to it for
    /// seconds. The limit starts anew, from the path's least round trip, and looks at round trips
    /// only from `kSettleMs` after the link's first acknowledgement.
    void onLinkBack();

    /// Bytes per second; 0 while the path takes what is offered.
    u32 bytesPerSecond() const { return m_limitBytes.load(std::memory_order_relaxed); }
    bool isEngaged() const { return bytesPerSecond() != 0; }

private:
    static constexpr u32 kBucketMs = 20;
    static constexpr u32 kBuckets = 50;

    /// Once the rise has held: cuts when the limit is not engaged yet, the path takes less than it
    /// lets through, or the queue keeps filling.
    void look(u32 rttMs, u32 soundBytesPerSecond, u32 now);
    void cut(u32 rttMs, u64 deliveredBytesPerSecond, u32 now);
    /// The rise is timed from here, for a round trip that does not come down.
    void startDrain(u32 rttMs, u32 now);
    void endRise();
    void release(const char* why);
    /// Video bytes acknowledged per second since `sinceMs`, over at least `kRiseHoldMs` and at
    /// most a second.
    u32 deliveredBytesPerSecond(u32 sinceMs, u32 now);
    void rollBuckets(u32 now);

    std::atomic<u32> m_limitBytes{0};
    u32 m_leastRttMs = 0;   ///< 0: none yet.
    u32 m_riseSinceMs = 0;  ///< When the round trip rose and stayed up; 0: it has not.
    u32 m_lastCutMs = 0;
    u32 m_firstCutMs = 0;       ///< Of the rise's first look that cut or kept the limit; 0: none.
    u32 m_leastSinceCutMs = 0;  ///< The least round trip since then.
    u32 m_drainSinceMs = 0;     ///< Since when the round trip has not come down by kFillingRiseMs.
    u32 m_drainMarkRttMs = 0;   ///< From where it has not.
    u32 m_lookLeastRttMs = 0;   ///< The least round trip since the last look; 0: none.
    u32 m_floorRttMs = 0;       ///< The least of the looks' since the rise or the last cut.
    u32 m_growthPercent = kFirstGrowthPercent;

    std::array<u32, kBuckets> m_ackedBytes{};  ///< By 20 ms of the module clock, newest first.
    u32 m_bucketStartMs = 0;                   ///< Of the newest bucket; 0: none yet.
    u32 m_firstAckMs = 0;
    u32 m_lastAckMs = 0;  ///< Of the newest acknowledgement with a round trip.
    bool m_isSettling = false;
    bool m_isSettleStarted = false;
    u32 m_settleFromMs = 0;
};

}  // namespace VXMediaTrans
