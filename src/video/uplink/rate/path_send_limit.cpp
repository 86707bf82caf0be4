#include "video/uplink/rate/path_send_limit.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include "foundation/log.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kPercent = 100;
constexpr u32 kSecondMs = 1000;
/// The least limit, so that the sound and a trickle of pictures still go: 32 kbit/s.
constexpr u32 kLeastBytes = 4000;

}  // namespace

void PathSendLimit::onAck(u32 rttMs, u32 soundBytesPerSecond, u32 now) {
    if (rttMs == 0) {
        return;
    }
    m_lastAckMs = now;
    if (m_isSettling) {
        if (!std::exchange(m_isSettleStarted, true)) {
            m_settleFromMs = now;
        }
        if (now - m_settleFromMs < kSettleMs) {
            return;
        }
        m_isSettling = false;
    }
    if (m_leastRttMs == 0 || rttMs < m_leastRttMs) {
        m_leastRttMs = rttMs;
    }
    if (rttMs <= m_leastRttMs + kQueueingRiseMs) {
        endRise();
        return;
    }
    m_lookLeastRttMs = m_lookLeastRttMs == 0 ? rttMs : std::min(m_lookLeastRttMs, rttMs);
    if (m_firstCutMs != 0) {
        m_leastSinceCutMs = std::min(m_leastSinceCutMs, rttMs);
        // A queue deeper than a cut drains in kDrainMs still comes down meanwhile.
        if (rttMs + kFillingRiseMs <= m_drainMarkRttMs) {
            m_drainMarkRttMs = rttMs;
            m_drainSinceMs = now;
        }
        if (now - m_drainSinceMs >= kDrainMs) {
            m_leastRttMs = m_leastSinceCutMs;
            endRise();
            release("the round trip stays up without a queue");
            return;
        }
    }
    if (m_riseSinceMs == 0) {
        m_riseSinceMs = now;
        return;
    }
    const bool isHeld = now - m_riseSinceMs >= kRiseHoldMs;
    const bool isCutDue = m_lastCutMs == 0 || now - m_lastCutMs >= kCutHoldMs;
    if (isHeld && isCutDue) {
        look(rttMs, soundBytesPerSecond, now);
        // A further look counts what came since this one.
        m_riseSinceMs = now;
        m_lookLeastRttMs = 0;
    }
}

void PathSendLimit::endRise() {
    m_riseSinceMs = 0;
    m_firstCutMs = 0;
    m_lookLeastRttMs = 0;
    m_floorRttMs = 0;
}

void PathSendLimit::look(u32 rttMs, u32 soundBytesPerSecond, u32 now) {
    const u64 delivered = u64{deliveredBytesPerSecond(m_riseSinceMs, now)} + soundBytesPerSecond;
    const u32 old = bytesPerSecond();
    // The queue's floor is the least round trip of a look, the lowest since the rise or the last
    // cut: a queue that keeps filling lifts it, a longer route leaves it where it is.
    const bool isFilling = m_floorRttMs != 0 && m_lookLeastRttMs >= m_floorRttMs + kFillingRiseMs;
    m_floorRttMs = m_floorRttMs == 0 ? m_lookLeastRttMs : std::min(m_floorRttMs, m_lookLeastRttMs);
    // A path that carries what the limit lets through and whose queue does not fill queues no
    // more of it: a round trip that stays up meanwhile is a longer route, which kDrainMs lets go.
    // Cutting again would only take a share of what the limit itself let through, down and down.
    // A limit a little above the path is carried too, but its queue fills: that one is cut.
    if (old != 0 && !isFilling && delivered * kPercent >= u64{old} * kCarriedShare) {
        // A longer route that comes while the limit holds is carried whole from its first look:
        // the rise is timed from here as from a cut, or no cut would ever let it go.
        if (m_firstCutMs == 0) {
            startDrain(rttMs, now);
        }
        return;
    }
    cut(rttMs, delivered, now);
}

void PathSendLimit::startDrain(u32 rttMs, u32 now) {
    m_firstCutMs = now;
    m_leastSinceCutMs = rttMs;
    m_drainSinceMs = now;
    m_drainMarkRttMs = rttMs;
}

void PathSendLimit::cut(u32 rttMs, u64 delivered, u32 now) {
    const u32 old = bytesPerSecond();
    u64 limit = delivered * kCutShare / kPercent;
    if (old != 0) {
        limit = std::min<u64>(limit, old);
    }
    const auto newLimit = static_cast<u32>(std::max<u64>(limit, kLeastBytes));
    m_limitBytes.store(newLimit, std::memory_order_relaxed);
    m_lastCutMs = now;
    if (m_firstCutMs == 0) {
        startDrain(rttMs, now);
    }
    // What the queue drains to from here is the next floor.
    m_floorRttMs = 0;
    m_growthPercent = kFirstGrowthPercent;
    logMessage(kLogInfo,
               "%s the path queues, rtt %u ms over the least %u ms: send limit %u -> %u bytes/s, "
               "%llu delivered",
               LogTag::kUpFlowCtrl, rttMs, m_leastRttMs, old, newLimit,
               static_cast<unsigned long long>(delivered));
}

void PathSendLimit::onAcked(u32 bytes, u32 now) {
    if (m_firstAckMs == 0) {
        m_firstAckMs = now;
    }
    rollBuckets(now);
    m_ackedBytes[0] += bytes;
}

void PathSendLimit::rollBuckets(u32 now) {
    if (m_bucketStartMs == 0) {
        m_bucketStartMs = now;
    }
    for (u32 shifts = 0; now - m_bucketStartMs >= kBucketMs && shifts <= kBuckets; ++shifts) {
        std::shift_right(m_ackedBytes.begin(), m_ackedBytes.end(), 1);
        m_ackedBytes[0] = 0;
        m_bucketStartMs += kBucketMs;
    }
    if (now - m_bucketStartMs >= kBucketMs) {
        m_bucketStartMs = now;
    }
}

u32 PathSendLimit::deliveredBytesPerSecond(u32 sinceMs, u32 now) {
    rollBuckets(now);
    // Ages, not stamps, are compared, so the span holds across the tick's wrap.
    const u32 spanMs =
        std::clamp(std::min(now - sinceMs, now - m_firstAckMs), kRiseHoldMs, kSecondMs);
    // The newest bucket is under way: only whole ones count.
    const u32 buckets = std::min(spanMs / kBucketMs, kBuckets - 1);
    const u64 bytes =
        std::accumulate(m_ackedBytes.begin() + 1, m_ackedBytes.begin() + 1 + buckets, u64{0});
    return static_cast<u32>(bytes * kSecondMs / (buckets * kBucketMs));
}

void PathSendLimit::onSecond(u32 neededBytesPerSecond, u32 now) {
    const u32 limit = bytesPerSecond();
    // A rise that no acknowledgement has followed for a second (the stream went over TCP, or the
    // path broke) says nothing of the path any longer.
    if (m_riseSinceMs != 0 && now - m_lastAckMs >= kSecondMs) {
        endRise();
    }
    if (limit == 0 || now - m_lastCutMs < kSecondMs || m_riseSinceMs != 0) {
        return;
    }
    // The stream's own figure may fall short of what it sends: a limit lets go only once it has
    // held a second at the release share, so a path that queues what is above it cuts it first.
    if (u64{limit} * kPercent >= u64{neededBytesPerSecond} * kReleaseShare) {
        release("the path takes the stream again");
        return;
    }
    // Steps of what the stream needs, not of the limit: presenters that share a path, each cut to
    // a share of what it delivered, come closer at each cut instead of keeping their distance. A
    // limit far below the need steps by twice itself, or one probe would overrun its path.
    const u64 grown = limit + std::min(u64{neededBytesPerSecond}, u64{limit} * kStepBaseShare) *
                                  m_growthPercent / kPercent;
    m_growthPercent = std::min(m_growthPercent * 2, kMostGrowthPercent);
    m_limitBytes.store(static_cast<u32>(grown), std::memory_order_relaxed);
}

void PathSendLimit::release(const char* why) {
    const u32 limit = m_limitBytes.exchange(0, std::memory_order_relaxed);
    logMessage(kLogInfo, "%s %s: send limit %u released, least rtt %u ms", LogTag::kUpFlowCtrl, why,
               limit, m_leastRttMs);
}

void PathSendLimit::reset() {
    m_limitBytes.store(0, std::memory_order_relaxed);
    m_leastRttMs = 0;
    m_riseSinceMs = 0;
    m_lastCutMs = 0;
    m_firstCutMs = 0;
    m_leastSinceCutMs = 0;
    m_drainSinceMs = 0;
    m_drainMarkRttMs = 0;
    m_lookLeastRttMs = 0;
    m_floorRttMs = 0;
    m_growthPercent = kFirstGrowthPercent;
    m_ackedBytes.fill(0);
    m_bucketStartMs = 0;
    m_firstAckMs = 0;
    m_lastAckMs = 0;
    m_isSettling = false;
    m_isSettleStarted = false;
    m_settleFromMs = 0;
}

void PathSendLimit::onLinkBack() {
    const u32 limit = bytesPerSecond();
    // The path's least round trip still holds: a path that is still narrow shows its queue only
    // against it, and a least learnt anew would be taken with that queue in it, so that the
    // limit would never engage again. A proxy on a longer route than before costs at most a cut,
    // which lets go once the round trip stays up without a queue.
    const u32 leastRttMs = m_leastRttMs;
    reset();
    m_leastRttMs = leastRttMs;
    m_isSettling = true;
    logMessage(kLogInfo,
               "%s the link is back: send limit %u starts anew, from %u ms after its first "
               "acknowledgement",
               LogTag::kUpFlowCtrl, limit, kSettleMs);
}

}  // namespace VXMediaTrans
