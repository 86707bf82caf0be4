#include "video/uplink/rate/path_send_limit.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace VXMediaTrans {
namespace {

constexpr u32 kAckEveryMs = 10;
constexpr u32 kAckedBytes = 1000;  ///< With an ack every 10 ms: 100,000 bytes/s delivered.
constexpr u32 kSoundBytes = 5000;
constexpr u32 kNeededBytes = 200'000;

/// Acknowledges a packet every 10 ms from `from` until `until`, each with this round trip.
void ackSpan(PathSendLimit& limit, u32 from, u32 until, u32 rttMs) {
    for (u32 now = from; now < until; now += kAckEveryMs) {
        limit.onAcked(kAckedBytes, now);
        limit.onAck(rttMs, kSoundBytes, now);
    }
}

TEST(PathSendLimitTest, APathThatQueuesIsCutToWhatItDeliveredAndProbedUpUntilReleased) {
    PathSendLimit limit;
    ackSpan(limit, 1000, 2000, 10);
    ASSERT_FALSE(limit.isEngaged());
    // The round trip rises 90 ms and stays: after the 100 ms hold the limit takes 85 % of the
    // 100,000 bytes/s acknowledged meanwhile and the sound's 5,000.
    ackSpan(limit, 2000, 2110, 100);
    EXPECT_EQ(limit.bytesPerSecond(), (100'000 + kSoundBytes) * 85 / 100);

    // The queue drains; from a second after the cut the limit grows by 5 % of what the stream
    // needs, twice that each second after, up to 50 %; while the limit is under half the need,
    // by those shares of twice the limit, so that a path far narrower than the stream is not
    // overrun by a probe.
    ackSpan(limit, 2110, 2500, 10);
    limit.onSecond(kNeededBytes, 2500);
    EXPECT_EQ(limit.bytesPerSecond(), 89'250U) << "no growth within a second of the cut";
    u32 expected = 89'250;
    u32 now = 3200;
    for (const u32 percent : {5U, 10U, 20U, 40U, 50U}) {
        limit.onSecond(kNeededBytes, now);
        expected += std::min(kNeededBytes, 2 * expected) * percent / 100;
        EXPECT_EQ(limit.bytesPerSecond(), expected) << percent << " %";
        now += 1000;
    }
    // That is past 130 % of what the stream needs: the limit lets go once it has held there a
    // second.
    ASSERT_GT(expected, kNeededBytes * 130 / 100);
    limit.onSecond(kNeededBytes, now);
    EXPECT_FALSE(limit.isEngaged());
}

TEST(PathSendLimitTest, LossStallsAndAStepInTheRoundTripAreNoQueue) {
    // A lossy path acknowledges less, at its round trip; a stall holds acks back for less than
    // the hold; neither engages the limit.
    PathSendLimit lossy;
    for (u32 now = 1000; now < 5000; now += 3 * kAckEveryMs) {
        lossy.onAcked(kAckedBytes, now);
        lossy.onAck(100, kSoundBytes, now);
    }
    ackSpan(lossy, 5000, 5090, 200);
    ackSpan(lossy, 5090, 6000, 100);
    EXPECT_FALSE(lossy.isEngaged());

    // A round trip that rose for good (another route) is taken for a queue at first, but as it
    // does not come down after the cut it becomes the least, and the limit lets go.
    PathSendLimit stepped;
    ackSpan(stepped, 1000, 2000, 10);
    ackSpan(stepped, 2000, 2200, 100);
    ASSERT_TRUE(stepped.isEngaged());
    ackSpan(stepped, 2200, 4200, 100);
    EXPECT_FALSE(stepped.isEngaged());
    ackSpan(stepped, 4200, 6000, 100);
    EXPECT_FALSE(stepped.isEngaged());
}

/// Sends what the limit lets through of what the stream needs, and acknowledges what a path that
/// carries `pathBytes` a second takes of it, every 10 ms at this round trip. Returns the least
/// limit that was engaged meanwhile (0: none).
u32 sendThrough(PathSendLimit& limit, u32 from, u32 until, u32 rttMs, u32 pathBytes) {
    u32 least = 0;
    for (u32 now = from; now < until; now += kAckEveryMs) {
        const u32 offered = limit.isEngaged() ? limit.bytesPerSecond() - kSoundBytes : kNeededBytes;
        limit.onAcked(std::min(offered, pathBytes) / (1000 / kAckEveryMs), now);
        limit.onAck(rttMs, kSoundBytes, now);
        if (limit.isEngaged() && (least == 0 || limit.bytesPerSecond() < least)) {
            least = limit.bytesPerSecond();
        }
    }
    return least;
}

TEST(PathSendLimitTest, ARoundTripThatStaysUpCutsAgainOnlyWhileThePathTakesLessThanTheLimit) {
    // A longer route: the path carries all that the limit lets through, so the first cut (85 %
    // of the stream's 205,000 bytes/s) stands until the limit lets go, instead of a share of a
    // share every 500 ms.
    PathSendLimit stepped;
    sendThrough(stepped, 1000, 2000, 10, kNeededBytes);
    const u32 least = sendThrough(stepped, 2000, 3900, 100, kNeededBytes);
    EXPECT_EQ(least, (kNeededBytes + kSoundBytes) * 85 / 100);
    sendThrough(stepped, 3900, 4300, 100, kNeededBytes);
    EXPECT_FALSE(stepped.isEngaged());

    // A longer route that comes while a limit holds after its queue drained: the path carries
    // the limit whole, so no look cuts it, and it is let go too once the round trip has not come
    // down for kDrainMs, instead of holding the stream to it for as long as the route lasts.
    PathSendLimit held;
    sendThrough(held, 1000, 2000, 10, kNeededBytes);
    sendThrough(held, 2000, 2150, 100, kNeededBytes);
    sendThrough(held, 2150, 3500, 10, kNeededBytes);
    ASSERT_EQ(held.bytesPerSecond(), (kNeededBytes + kSoundBytes) * 85 / 100);
    EXPECT_EQ(sendThrough(held, 3500, 3500 + PathSendLimit::kDrainMs, 100, kNeededBytes),
              (kNeededBytes + kSoundBytes) * 85 / 100);
    sendThrough(held, 3500 + PathSendLimit::kDrainMs, 3500 + PathSendLimit::kDrainMs + 700, 100,
                kNeededBytes);
    EXPECT_FALSE(held.isEngaged());

    // A path that narrows further while its queue stays full takes less than the limit: the
    // limit follows it down.
    PathSendLimit narrowing;
    sendThrough(narrowing, 1000, 2000, 10, kNeededBytes);
    sendThrough(narrowing, 2000, 2200, 100, 150'000);
    const u32 first = narrowing.bytesPerSecond();
    ASSERT_NE(first, 0U);
    EXPECT_LT(sendThrough(narrowing, 2200, 3200, 100, 80'000), first * 85 / 100);
}

/// A path that carries `m_bytesPerSecond` through a queue of 50 packets, which drops what comes
/// when full; the round trip is its own and the queue's.
struct QueuedPath {
    static constexpr u32 kQueueBytes = 50 * 1100;
    u32 m_bytesPerSecond = 0;
    u32 m_rttMs = 10;
    u32 m_queuedBytes = 0;

    /// Sends for 10 ms what the limit lets through, or the stream, and acknowledges what the path
    /// carried meanwhile. Returns the round trip.
    u32 step(PathSendLimit& limit, u32 now) {
        constexpr u32 kStepsPerSecond = 1000 / kAckEveryMs;
        const u32 offered = limit.isEngaged() ? limit.bytesPerSecond() : kNeededBytes + kSoundBytes;
        m_queuedBytes = std::min(m_queuedBytes + offered / kStepsPerSecond, kQueueBytes);
        const u32 carried = std::min(m_queuedBytes, m_bytesPerSecond / kStepsPerSecond);
        m_queuedBytes -= carried;
        const u32 rttMs = m_rttMs + static_cast<u32>(u64{m_queuedBytes} * 1000 / m_bytesPerSecond);
        limit.onAcked(carried - std::min(carried, kSoundBytes / kStepsPerSecond), now);
        limit.onAck(rttMs, kSoundBytes, now);
        return rttMs;
    }
};

/// What a path's limit came to over 20 s after the path narrowed.
struct Followed {
    u32 m_longestAboveMs = 0;   ///< The longest span of a limit above the path.
    u32 m_longestQueuedMs = 0;  ///< The longest span of a round trip 30 ms above the path's own.
    u64 m_averageLimit = 0;
};

Followed followPath(u32 firstBytes, u32 pathBytes) {
    PathSendLimit limit;
    QueuedPath path{.m_bytesPerSecond = 1'000'000};
    constexpr u32 kNarrowMs = 2000;
    constexpr u32 kSettleMs = 2500;
    constexpr u32 kUntilMs = kNarrowMs + kSettleMs + 20'000;
    Followed followed;
    u32 aboveSinceMs = 0;
    u32 queuedSinceMs = 0;
    u64 limitSum = 0;
    for (u32 now = 1000; now < kUntilMs; now += kAckEveryMs) {
        if (now == kNarrowMs) {
            path.m_bytesPerSecond = firstBytes;
        }
        if (now == kNarrowMs + kSettleMs) {
            path.m_bytesPerSecond = pathBytes;
        }
        const u32 rttMs = path.step(limit, now);
        if (now % 1000 == 0) {
            limit.onSecond(kNeededBytes + kSoundBytes, now);
        }
        if (now < kNarrowMs + kSettleMs) {
            continue;
        }
        limitSum += limit.isEngaged() ? limit.bytesPerSecond() : kNeededBytes + kSoundBytes;
        const auto span = [now](u32& sinceMs, bool holds, u32& longestMs) {
            sinceMs = holds ? (sinceMs == 0 ? now : sinceMs) : 0;
            longestMs = std::max(longestMs, sinceMs == 0 ? 0 : now - sinceMs);
        };
        // The first seconds of the narrow path are the stream's, and queue.
        span(aboveSinceMs, limit.bytesPerSecond() > pathBytes, followed.m_longestAboveMs);
        span(queuedSinceMs, rttMs > path.m_rttMs + 30, followed.m_longestQueuedMs);
    }
    followed.m_averageLimit = limitSum / ((kUntilMs - kNarrowMs - kSettleMs) / kAckEveryMs);
    return followed;
}

/// A path that narrows to `m_firstBytes`, and a few seconds after to `m_laterBytes`: where the
/// first cut and the probes after it put the limit depends on both.
struct Narrowing {
    u32 m_firstBytes = 0;
    u32 m_laterBytes = 0;
};

class PathSendLimitFollows : public testing::TestWithParam<Narrowing> {};

TEST_P(PathSendLimitFollows, APathThatQueuesAndDropsWhatTheLimitLetsThrough) {
    // Wherever a probe lands, a limit above the path fills its queue, also one that the path
    // carries but for a few percent: it is cut before the queue stays full for long, and it does
    // not sink far below the path meanwhile.
    const Narrowing narrowing = GetParam();
    const Followed followed = followPath(narrowing.m_firstBytes, narrowing.m_laterBytes);
    EXPECT_LE(followed.m_longestAboveMs, 1500U);
    // A full queue of 30,000 bytes/s is 1.8 s deep: what the first cut leaves drains in 2.5 s.
    EXPECT_LE(followed.m_longestQueuedMs, 3000U);
    EXPECT_GE(followed.m_averageLimit, u64{narrowing.m_laterBytes} * 80 / 100);
    EXPECT_LE(followed.m_averageLimit, u64{narrowing.m_laterBytes} * 105 / 100);
}

// Narrowing to 94,000 and to 112,000, 114,000 and 158,000 put a probe within 5 % above the path.
INSTANTIATE_TEST_SUITE_P(PathSendLimitTest, PathSendLimitFollows,
                         testing::Values(Narrowing{100'000, 100'000}, Narrowing{100'000, 94'000},
                                         Narrowing{100'000, 112'000}, Narrowing{100'000, 114'000},
                                         Narrowing{100'000, 158'000}, Narrowing{100'000, 60'000},
                                         Narrowing{150'000, 30'000}),
                         [](const testing::TestParamInfo<Narrowing>& info) {
                             return "From" + std::to_string(info.param.m_firstBytes) + "To" +
                                    std::to_string(info.param.m_laterBytes);
                         });

/// A path whose round trip jumps 50 ms for 150 ms every `m_periodMs`; from `m_narrowBytes` (0: as
/// wide as the stream) it widens after 10 s to take the stream.
struct Jittery {
    u32 m_periodMs = 0;
    u32 m_narrowBytes = 0;
};

class PathSendLimitOnJitter : public testing::TestWithParam<Jittery> {};

TEST_P(PathSendLimitOnJitter, AWidePathWhoseRoundTripJumpsGetsTheStream) {
    // The path carries each jump whole, as no queue fills: a jump may engage the limit, but no
    // later one takes a share of a share or holds it down, and the limit lets the stream through
    // again, also where the path was narrow before.
    const Jittery jittery = GetParam();
    PathSendLimit limit;
    QueuedPath path{.m_bytesPerSecond =
                        jittery.m_narrowBytes != 0 ? jittery.m_narrowBytes : 1'000'000};
    constexpr u32 kWideMs = 10'000;
    constexpr u32 kFromMs = 20'000;
    constexpr u32 kUntilMs = 80'000;
    u64 sum = 0;
    u32 least = 0;
    for (u32 now = 1000; now < kUntilMs; now += kAckEveryMs) {
        if (now == kWideMs) {
            path.m_bytesPerSecond = 1'000'000;
        }
        path.m_rttMs = now >= 2300 && (now - 2300) % jittery.m_periodMs < 150 ? 60 : 10;
        path.step(limit, now);
        if (now % 1000 == 0) {
            limit.onSecond(kNeededBytes + kSoundBytes, now);
        }
        if (now >= kFromMs) {
            sum += limit.isEngaged() ? std::min(limit.bytesPerSecond(), kNeededBytes + kSoundBytes)
                                     : kNeededBytes + kSoundBytes;
            if (limit.isEngaged() && (least == 0 || limit.bytesPerSecond() < least)) {
                least = limit.bytesPerSecond();
            }
        }
    }
    const u64 average = sum / ((kUntilMs - kFromMs) / kAckEveryMs);
    EXPECT_GE(average, u64{kNeededBytes + kSoundBytes} * 90 / 100);
    if (least != 0) {
        EXPECT_GE(least, (kNeededBytes + kSoundBytes) * 80 / 100);
    }
}

INSTANTIATE_TEST_SUITE_P(PathSendLimitTest, PathSendLimitOnJitter,
                         testing::Values(Jittery{600, 0}, Jittery{1000, 0}, Jittery{1300, 0},
                                         Jittery{2000, 0}, Jittery{2000, 150'000},
                                         Jittery{2500, 150'000}, Jittery{3000, 150'000}),
                         [](const testing::TestParamInfo<Jittery>& info) {
                             return "Every" + std::to_string(info.param.m_periodMs) + "Ms" +
                                    (info.param.m_narrowBytes != 0
                                         ? "From" + std::to_string(info.param.m_narrowBytes)
                                         : std::string{});
                         });

TEST(PathSendLimitTest, ARiseThatNoAcknowledgementFollowsEndsAndTheLimitLetsGo) {
    // The round trip is up when the UDP acknowledgements stop (the stream goes over TCP, or the
    // path breaks): with no round trip to say the rise is over, it ends after a second, and the
    // limit probes up and lets go as on a path that drained.
    PathSendLimit limit;
    ackSpan(limit, 1000, 2000, 10);
    ackSpan(limit, 2000, 2200, 100);
    ASSERT_TRUE(limit.isEngaged());
    for (u32 now = 3000; now <= 12'000; now += 1000) {
        limit.onSecond(kNeededBytes, now);
    }
    EXPECT_FALSE(limit.isEngaged());
}

TEST(PathSendLimitTest, ResetForgetsThePath) {
    PathSendLimit limit;
    ackSpan(limit, 1000, 2000, 10);
    ackSpan(limit, 2000, 2200, 100);
    ASSERT_TRUE(limit.isEngaged());
    limit.reset();
    EXPECT_FALSE(limit.isEngaged());
    // The least round trip is learnt again: 100 ms is the path's own now.
    ackSpan(limit, 3000, 5000, 100);
    EXPECT_FALSE(limit.isEngaged());
}

TEST(PathSendLimitTest, ALinkThatIsBackLooksAtItsRoundTripsOnlyOnceItsProxyHasSettled) {
    // The link was lost under a limit, and is back to a proxy that takes back its viewers and the
    // backlog: its first acknowledgements come few, and later and later as it falls behind. That
    // is no narrow path: the limit that was forgotten stays so, and no cut takes a share of the
    // few bytes acknowledged.
    PathSendLimit limit;
    ackSpan(limit, 1000, 2000, 10);
    ackSpan(limit, 2000, 2200, 100);
    ASSERT_TRUE(limit.isEngaged());
    limit.onLinkBack();
    EXPECT_FALSE(limit.isEngaged());
    for (u32 now = 10'000; now < 11'000; now += 10 * kAckEveryMs) {
        limit.onAcked(kAckedBytes, now);
        limit.onAck(20 + (now - 10'000) * 6 / 10, kSoundBytes, now);
    }
    ackSpan(limit, 11'000, 11'990, 10);
    EXPECT_FALSE(limit.isEngaged());
    // From 2 s after the first acknowledgement the path's least round trip counts, and a queue
    // above it engages the limit as before: at what the path delivered meanwhile.
    ackSpan(limit, 12'000, 13'000, 10);
    ackSpan(limit, 13'000, 13'110, 100);
    EXPECT_EQ(limit.bytesPerSecond(), (100'000 + kSoundBytes) * 85 / 100);
}

TEST(PathSendLimitTest, ALinkThatIsBackOnAPathStillNarrowIsLimitedAgainOnceItsProxyHasSettled) {
    // The path is as narrow after the link is back as before: its queue keeps the round trip up
    // from the first acknowledgement on. Against the least round trip of the path that is a
    // queue, and the limit engages again, at what the path delivered.
    PathSendLimit limit;
    ackSpan(limit, 1000, 2000, 10);
    ackSpan(limit, 2000, 2200, 100);
    ASSERT_TRUE(limit.isEngaged());
    limit.onLinkBack();
    ackSpan(limit, 10'000, 11'990, 100);
    EXPECT_FALSE(limit.isEngaged());
    ackSpan(limit, 11'990, 12'110, 100);
    EXPECT_EQ(limit.bytesPerSecond(), (100'000 + kSoundBytes) * 85 / 100);
}

}  // namespace
}  // namespace VXMediaTrans
