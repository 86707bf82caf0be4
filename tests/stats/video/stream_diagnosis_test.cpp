/*
 * Checks how a gap between two consecutive video frames gets its cause, when a stream's error
 * flags rise and how a rater scores delay and loss. Frames are built by hand with fixed stamps, so
 * no clock takes part. A quality object compares each frame with the one checked before it, which
 * is why the cases use fresh objects and why a first check only sets the baseline. Limits are
 * probed from both sides, for example 300 ms against 301 ms.
 */
#include <functional>

#include <gtest/gtest.h>

#include <vxmediatrans/av_frame.h>
#include <vxmediatrans/requests/video_play.h>

#include "p2p/stream_rater.h"
#include "stats/video/stream/sence_quality.h"
#include "stats/video/stream/video_stream_error_statics.h"

namespace VXMediaTrans {
namespace {

/// A frame captured at `captureMs` that spends 10 ms in each stage.
AVFrame playedFrame(u32 id, u32 captureMs) {
    AVFrame frame;
    frame.m_idx = id;
    // The capture time moves m_pts and the stage stamps alike, so two untouched frames lie equally
    // far apart on both scales. Irregularity then comes only from the ids or from delayed().
    frame.m_pts = 1000 + captureMs;
    frame.m_recvStamp = 50000 + captureMs;
    frame.m_pendingStamp = frame.m_recvStamp + 10;
    frame.m_decodeStamp = frame.m_recvStamp + 20;
    frame.m_decodedStamp = frame.m_recvStamp + 30;
    frame.m_readyStamp = frame.m_recvStamp + 40;
    return frame;
}

/// Holds the frame up from its stage number `firstLate` on.
AVFrame delayed(AVFrame frame, size_t firstLate, u32 delayMs) {
    // The array order defines the stage numbers, from 0 for m_recvStamp to 4 for m_readyStamp.
    u32* const stamps[] = {&frame.m_recvStamp, &frame.m_pendingStamp, &frame.m_decodeStamp,
                           &frame.m_decodedStamp, &frame.m_readyStamp};
    // Later stamps have to move along so that a single stage grows. With firstLate 3 and 300 ms,
    // decoding takes 310 ms while the step to m_readyStamp stays at 10 ms. With firstLate 0 no
    // stage grows; the whole frame is late against its m_pts.
    for (u32* stamp : std::span(stamps).subspan(firstLate)) {
        *stamp += delayMs;
    }
    return frame;
}

// A skip needs missing ids as well as more than 300 ms, and it counts as a discard only if each
// missing id was discarded: with 2 and 3 missing, {2} is not enough. In the delay rows the
// duration is the lateness beyond the capture gap: ready stamps 50040 and 50281 differ by 241 ms,
// less 40 ms of capture gap gives 201.
TEST(SenceQualityTest, NamesWhatCameBetweenTwoFrames) {
    const struct {
        const char* name;
        AVFrame second;
        std::vector<u32> discarded;
        SceneCode code;
        u32 durationMs;
    } cases[] = {
        {"a long gap without missing ids", playedFrame(2, 5000), {}, kSceneGood, 0},
        {"a short gap", playedFrame(4, 300), {}, kSceneGood, 0},
        {"frames lost", playedFrame(4, 301), {2}, kSceneFrameSkipped, 301},
        {"frames discarded", playedFrame(4, 301), {2, 3}, kSceneSkippedByDiscard, 301},
        {"a tolerable pause", delayed(playedFrame(2, 40), 4, 200), {}, kSceneGood, 0},
        {"late play", delayed(playedFrame(2, 40), 4, 201), {}, kSceneDecodeToShowLong, 201},
        {"slow decoder", delayed(playedFrame(2, 40), 3, 300), {}, kSceneDecodeLong, 300},
        {"decoder queue", delayed(playedFrame(2, 40), 2, 300), {}, kScenePendingToDecodeLong, 300},
        {"jitter buffer", delayed(playedFrame(2, 40), 1, 300), {}, kSceneRecvToPendingLong, 300},
        {"a little late", delayed(playedFrame(2, 40), 0, 240), {}, kSceneRecvToShowLong, 240},
        {"very late", delayed(playedFrame(2, 40), 0, 241), {}, kSceneIncontinuous, 241},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        VideoSenceQuality quality(1, 1);
        for (const u32 id : each.discarded) {
            quality.addDiscardedFrameId(id);
        }
        EXPECT_EQ(quality.check(playedFrame(1, 0)).code, kSceneGood);
        const SceneVerdict verdict = quality.check(each.second);
        EXPECT_EQ(verdict.code, each.code);
        EXPECT_EQ(verdict.durationMs, each.durationMs);
    }
}

// Frames come 125 ms apart, too close for the skip verdict to get in first. Frame 32 at 4000 ms
// still passes and frame 33 at 4125 ms is the first to be judged.
TEST(SenceQualityTest, ALowRateCountsAfterFourSecondsAndOnlyWithIdsMissing) {
    const auto firstVerdict = [](u32 idStep, bool discards) {
        VideoSenceQuality quality(1, 1);
        for (u32 n = 0; n < 100; ++n) {
            const u32 id = 1 + n * idStep;
            // The condition relies on kSceneGood being zero, so the loop ends at the first other
            // verdict.
            if (const SceneCode code = quality.check(playedFrame(id, n * 125)).code) {
                return std::pair(code, n * 125);
            }
            if (discards) {
                // With a step of 2 this is the id left out before the next frame, so it must be
                // recorded before that frame is checked.
                quality.addDiscardedFrameId(id + 1);
            }
        }
        return std::pair(kSceneGood, 0U);
    };
    EXPECT_EQ(firstVerdict(1, false), std::pair(kSceneGood, 0U));
    EXPECT_EQ(firstVerdict(2, false), std::pair(kSceneLowFrameRate, 4125U));
    EXPECT_EQ(firstVerdict(2, true), std::pair(kSceneLowRateByDiscard, 4125U));
}

TEST(SenceQualityTest, ForgivesOneBadSceneWithinTwentySeconds) {
    for (const u32 ageMs : {20000U, 20001U}) {
        VideoSenceQuality quality(1, 1);
        const AVFrame skipping = playedFrame(10, 1000);
        // The skipping frame is ready at 51040, so the stamps are 31040, exactly 20 seconds old
        // and forgiven, and 31039, which is too old.
        quality.setIgnoreBadQualityStamp(skipping.m_readyStamp - ageMs);
        quality.check(playedFrame(1, 0));
        EXPECT_EQ(quality.check(skipping).code, ageMs == 20000 ? kSceneGood : kSceneFrameSkipped);
        EXPECT_EQ(quality.check(playedFrame(20, 2000)).code, kSceneFrameSkipped);
    }
}

TEST(SenceQualityTest, TheRenderCheckSeesTheRenderQueue) {
    RenderSenceQuality quality(1, 1);
    // The second frame waits 360 ms between queue and drawing, where this one waits 10 ms.
    quality.check(
        {.m_frameId = 1, .m_inRenderQueueStamp = 5000, .m_drawStamp = 5010, .m_pts = 100});
    EXPECT_EQ(
        quality
            .check(
                {.m_frameId = 2, .m_inRenderQueueStamp = 5040, .m_drawStamp = 5400, .m_pts = 140})
            .code,
        kSceneInRenderQueueLong);
}

// The limits are inclusive: one less leaves the flags at zero. The sync row passes negative
// values, so -500 is accepted and -501 raises the flag.
TEST(VideoStreamErrorStaticsTest, EachFlagRisesAtItsLimit) {
    using Errors = VideoStreamErrorStatics;
    const struct {
        std::function<void(Errors&, u32)> check;
        u32 limit;
        u32 flag;
    } cases[] = {
        {&Errors::checkNoVideo, 1, 0x1},
        {&Errors::checkFrameLossRate, 2000, 0x40},
        {&Errors::checkFrameDiscardRate, 2000, 0x80},
        {&Errors::checkRenderDiscardRate, 2000, 0x100},
        {&Errors::checkNoRenderLong, 2000, 0x200},
        {[](Errors& errors, u32 ms) { errors.checkAvSync(-static_cast<i32>(ms)); }, 501, 0x800},
        {&Errors::checkBadQuality, 1, 0x8000},
        {&Errors::checkResendCount, 1500, 0x10000},
        {[](Errors& errors, u32 ms) { errors.checkFrameToPendingLate(1, 5, 900 + ms, 900); }, 200,
         0x20000},
    };
    for (const auto& each : cases) {
        // A new object for each row lets the flags be compared for equality, which also shows that
        // no other flag rises.
        Errors errors(1, 1);
        each.check(errors, each.limit - 1);
        EXPECT_EQ(errors.getErrorFlags(), 0U) << each.flag;
        each.check(errors, each.limit);
        EXPECT_EQ(errors.getErrorFlags(), each.flag);
    }
}

TEST(StreamRaterTest, ScoresGrowEverFasterUpToTheirCaps) {
    using namespace StreamRater;
    // From 9000 to 10400 ms the score gains 1000, less than one point per ms; from there to 20000
    // ms it gains 489600, or 51 per ms.
    EXPECT_EQ(calcDelayScore(9000), 0U);
    EXPECT_EQ(calcDelayScore(10400), 1000U);
    EXPECT_EQ(calcDelayScore(20000), 490600U);
    EXPECT_EQ(calcDelayScore(0xFFFFFFFF), 1000000U);
    EXPECT_EQ(calcLossScore(20, 25), 850U);
    EXPECT_EQ(calcLossScore(10, 10), 6940U);
    // The total lies below the 1000 that the delay alone scores, so calcScore does not simply add
    // up its parts. Two zero counts give kWorstScore.
    EXPECT_EQ(calcScore(10400, 20, 20), 370U);
    EXPECT_EQ(calcScore(10000, 0, 0), kWorstScore);
}

}  // namespace
}  // namespace VXMediaTrans
