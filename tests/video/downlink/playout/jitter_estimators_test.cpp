/*
 * Feeds hand-made stamps to the parts that judge a stream's timing and checks their answers at the
 * exact limits. Each test builds its own objects and needs no running module, so time is only what
 * the arguments say. The parts keep state between calls, which makes the order of the calls part
 * of the input. Several cases place stamps around the 32-bit wrap, where a plain comparison would
 * put frames in the wrong order.
 */
#include <gmock/gmock.h>

#include "video/downlink/jitter/capture_stamp_modifier.h"
#include "video/downlink/jitter/jitter_history.h"
#include "video/downlink/jitter/max_play_jitter_window.h"
#include "video/downlink/jitter/transit_diff_meter.h"
#include "video/downlink/playout/video_frame_rate_calc.h"
#include "video/downlink/playout/video_render_watch.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;

std::vector<u32> stampsOf(const FrameQueue& queue) {
    std::vector<u32> stamps;
    for (const FrameBufferInfo& record : queue) {
        stamps.push_back(record.m_captureStamp);
    }
    return stamps;
}

// 0xFFFFFFF0 is 16 before 0 on the wrapping clock, so it sorts first. The second 20 is dropped.
// Erasing needs both stamp and frame id to match: stamp 20 was stored with id 120, so erasing it
// with id 1 removes nothing.
TEST(FrameQueueTest, OrdersAcrossTheWrapAndRefusesRepeats) {
    FrameQueue queue;
    for (const u32 stamp : {20U, 0xFFFFFFF0U, 60U, 20U, 0U}) {
        queue.insert({.m_captureStamp = stamp, .m_frameId = stamp + 100});
    }
    EXPECT_THAT(stampsOf(queue), ElementsAre(0xFFFFFFF0, 0, 20, 60));
    queue.erase({.m_captureStamp = 20, .m_frameId = 1});
    queue.erase({.m_captureStamp = 60, .m_frameId = 160});
    EXPECT_THAT(stampsOf(queue), ElementsAre(0xFFFFFFF0, 0, 20));
}

TEST(TransitDiffMeterTest, ComparesWithTheFrameCapturedBefore) {
    const struct {
        const char* m_name;
        // The shifts are added to all stamps of a row and so must not change any result. With
        // 0xFFFFFFFF - 1050, capture stamp 1040 stays below the wrap and 1080 lands on 29.
        u32 m_captureShift;
        u32 m_recvShift;
    } cases[] = {
        {"plain", 0, 0},
        {"capture stamps wrap", 0xFFFFFFFF - 1050, 0},
        {"our clock wraps", 0, 0xFFFFFFFF - 5050},
        {"both wrap", 0xFFFFFFFF - 1100, 0xFFFFFFFF - 5200},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.m_name);
        TransitDiffMeter meter;
        const auto measure = [&](u32 captureStamp, u32 recvStamp, u32 frameId) {
            return meter.measure(captureStamp + test.m_captureShift, recvStamp + test.m_recvShift,
                                 frameId);
        };
        EXPECT_EQ(measure(1000, 5000, 1), 0U);
        EXPECT_EQ(measure(1040, 5100, 2), 0U);
        // Transit is 5110 - 1120 = 3990, against 4060 for the frame captured at 1040, so 70. The
        // late frame 3 is also compared with that one, not with frame 4: 4220 - 4060 = 160. A
        // repeat, or a frame older than the rest, gives 0.
        EXPECT_EQ(measure(1120, 5110, 4), 70U);
        EXPECT_EQ(measure(1080, 5300, 3), 160U);
        EXPECT_EQ(measure(1080, 5400, 3), 0U);
        EXPECT_EQ(measure(960, 5400, 0), 0U);
    }
}

TEST(MaxPlayJitterWindowTest, RanksTheRecentTransitsOnBothSidesOfZero) {
    MaxPlayJitterWindow window("", 0, 0, 4);
    u32 id = 0;
    for (const i32 transit : {90, -20, 30, 30, 10}) {
        window.update(++id, 1000, static_cast<u32>(1000 + transit), 0);
    }
    // The window holds four, so 90 has left and -20, 10, 30, 30 remain. Ranks count from one,
    // equal values take a rank each, and a rank beyond the contents gives the last value.
    EXPECT_EQ(window.getLargest(), 30U);
    EXPECT_EQ(window.nthLargest(3), 10U);
    EXPECT_EQ(window.nthSmallest(1), static_cast<u32>(-20));
    EXPECT_EQ(window.nthSmallest(5), 30U);
    EXPECT_TRUE(window.isWindowFilled());
}

TEST(MaxPlayJitterWindowTest, RefusesAJumpUntilItLasts) {
    MaxPlayJitterWindow window("", 0, 0, 100);
    EXPECT_FALSE(window.update(1, 0, 100, 60'001));
    EXPECT_TRUE(window.update(1, 0, 100, 0));
    // A step of 2000 is still taken, while 2001 is refused 31 times in a row before it is
    // believed. The older transits then go, or the smallest would still be 100.
    EXPECT_TRUE(window.update(2, 0, 2100, 0));
    for (u32 id = 3; id < 3 + 31; ++id) {
        EXPECT_FALSE(window.update(id, 0, 4101, 0));
    }
    EXPECT_TRUE(window.update(40, 0, 4101, 0));
    EXPECT_EQ(window.nthSmallest(1), 4101U);
}

TEST(JitterHistoryTest, TrimsOutliers) {
    const struct {
        i32 m_plainSamples;  ///< 100, 101, 102 ...
        std::vector<i32> m_outliers;
        i32 m_lowest;
        u32 m_spread;
    } cases[] = {
        {9, {900}, 100, 800},              // Ten are never trimmed.
        {10, {900}, 100, 9},               // Eleven lose one.
        {97, {-500, 700, 900}, 100, 600},  // Two of a hundred go.
        {20, {-50'000, 50'000}, 101, 18},  // Absurd ends go first, and on top.
    };
    // In the third row -500 and 900 go and 700 stays, hence 700 - 100 = 600. In the last, the
    // twenty plain samples left after the absurd ones lose their lowest, leaving 101 to 119.
    for (const auto& test : cases) {
        JitterHistory history("", 0, 100, 10'000);
        for (const i32 outlier : test.m_outliers) {
            history.addSample(outlier);
        }
        for (i32 i = 0; i < test.m_plainSamples; ++i) {
            history.addSample(100 + i);
        }
        const auto estimate = history.estimate();
        ASSERT_TRUE(estimate);
        EXPECT_EQ(estimate->m_lowestTransit, test.m_lowest);
        EXPECT_EQ(estimate->m_spreadMs, test.m_spread);
        // An estimate uses up its samples, so asking again without new ones gives nothing.
        EXPECT_FALSE(history.estimate());
    }
}

TEST(CaptureStampModifierTest, RestampsTheSmallerSideOfAJump) {
    const auto queueWithJumpAfter = [](u32 lastBefore, u32 count) {
        FrameQueue queue;
        for (u32 id = 1; id <= count; ++id) {
            queue.insert(
                {.m_captureStamp = id * 20 + (id > lastBefore ? 60'000 : 0), .m_frameId = id});
        }
        return queue;
    };
    // Five frames lie before the jump and fifteen after, so the five move up: frame 1 goes from 20
    // to 60020. In the late queue the last five move down instead. Nine against nine is left
    // untouched.
    FrameQueue early = queueWithJumpAfter(5, 20);
    EXPECT_TRUE(CaptureStampModifier::modify(0, early));
    EXPECT_EQ(stampsOf(early), stampsOf(queueWithJumpAfter(0, 20)));

    FrameQueue late = queueWithJumpAfter(15, 20);
    EXPECT_TRUE(CaptureStampModifier::modify(0, late));
    EXPECT_EQ(stampsOf(late), stampsOf(queueWithJumpAfter(20, 20)));

    FrameQueue tooShort = queueWithJumpAfter(9, 18);
    EXPECT_FALSE(CaptureStampModifier::modify(0, tooShort));
    EXPECT_EQ(stampsOf(tooShort), stampsOf(queueWithJumpAfter(9, 18)));
}

TEST(VideoFrameRateCalcTest, FollowsOnlyALastingChange) {
    VideoFrameRateCalc rate(25);
    u32 id = 1;
    for (; id <= 10; ++id) {
        // Stamps 801 ms apart contradict the configured 40 ms, yet ten frames don't change the
        // interval; the eleventh does. Until then estimates step by 40 from the newest frame, in
        // both directions.
        rate.onFrame(id, false, id * 801);
    }
    EXPECT_DOUBLE_EQ(rate.getFrameInterval(), 40);
    EXPECT_EQ(rate.estimateCapStamp(12), 8010U + 80);
    EXPECT_EQ(rate.estimateCapStamp(9), 8010U - 40);
    rate.onFrame(id, false, id * 801);
    EXPECT_GT(rate.getFrameInterval(), 200);

    EXPECT_EQ(VideoFrameRateCalc(50).estimateCapStamp(1), VideoFrameRateCalc::kUnknownStamp);
}

TEST(VideoRenderWatchTest, NamesTheStageThatFellFiveSecondsBehind) {
    using Failure = VideoRenderWatch::Failure;
    VideoRenderWatch watch;
    watch.start(1000);
    watch.onDecodeInput(6000);
    // Exactly 5000 ms behind is tolerated, 5001 isn't. A first argument of true holds back the
    // rendering verdict but not the decoding one.
    EXPECT_EQ(watch.check(false, 0, 6000), std::nullopt);
    watch.onDecodeInput(6001);
    EXPECT_EQ(watch.check(true, 0, 6001), Failure::kNothingDecoded);
    watch.onDecoded(6001);
    EXPECT_EQ(watch.check(true, 0, 6001), std::nullopt);
    EXPECT_EQ(watch.check(false, 0, 6001), Failure::kNothingRendered);
    EXPECT_EQ(watch.check(false, 2, 6001), std::nullopt);
    // The 2 passed at 6001 restarted the rendering wait, so a 0 one millisecond later is no
    // failure.
    EXPECT_EQ(watch.check(false, 0, 6002), std::nullopt);
}

}  // namespace
}  // namespace VXMediaTrans
