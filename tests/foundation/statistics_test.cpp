/*
 * Checks the figures that the statistics classes derive from samples: sums, averages, rates,
 * round-trip estimates, and the log lines and report fields made from them. Times are passed in as
 * numbers, so windows are tested at their exact edges without waiting. Within a case the calls
 * build on one another, so their order matters. AttachedHost supplies the clock, log and memory
 * where a class needs a host.
 */
#include <cmath>

#include <gmock/gmock.h>

#include "foundation/stats/exp_filter.h"
#include "foundation/stats/flow_counter.h"
#include "foundation/stats/min_max_stat.h"
#include "foundation/stats/rtt_estimator.h"
#include "foundation/stats/sample_window_stat.h"
#include "foundation/stats/time_window_counter.h"
#include "foundation/stats/value_accumulator.h"
#include "foundation/stats/video_quality_fields.h"
#include "foundation/stats/window_flow_counter.h"
#include "foundation/text/string_builder.h"
#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;
using testing::EndsWith;
using testing::Pair;

TEST(ValueAccumulator, SumsBeyondThirtyTwoBits) {
    ValueAccumulator values;
    EXPECT_EQ(values.average(), 0U);
    values.add(0xffffffff);
    values.add(2);
    // (0xffffffff + 2) / 2 rounds down to 0x80000000; a 32-bit sum would wrap to 1 and give 0.
    EXPECT_EQ(values.average(), 0x80000000);
    EXPECT_EQ(values.min(), 2U);
    EXPECT_EQ(values.max(), 0xffffffff);
}

TEST(SampleWindowStat, SummarisesTheLatestSamples) {
    SampleWindowStat window(3);
    window.add(10, 800);
    window.add(20, 899);
    window.add(41, 900);
    window.add(30, 1005);  // after `now` below
    // The fourth sample pushed out 10, leaving 20 + 41 + 30 = 91 and an average cut to 30. The
    // deviation is taken around that cut average, from the differences 10, 11 and 0.
    EXPECT_EQ(window.getSum(), 91U);
    EXPECT_EQ(window.getAverage(), 30U);
    EXPECT_EQ(window.sumFirst(2), 61U);
    EXPECT_EQ(window.sumFirst(9), 91U);
    EXPECT_EQ(window.getMin(), 20U);
    EXPECT_EQ(window.getMax(), 41U);
    EXPECT_DOUBLE_EQ(window.getDeviation(), std::sqrt((100 + 121) / 3.0));
    u32 count = 0;
    // The sample at 899 is 101 old and out, the one at 900 is just in, and the one at 1005 counts
    // although it lies after now: (41 + 30) / 2 = 35.
    EXPECT_EQ(window.getAverageWithin(1000, 100, count), 35U);
    EXPECT_EQ(count, 2U);

    SampleWindowStat withoutCount;
    withoutCount.add(5);
    EXPECT_EQ(withoutCount.getAverage(7), 7U);
}

TEST(WindowFlowCounter, SumsTheOpenAndTheKeptPeriods) {
    WindowFlowCounter counter(2);
    for (const u32 value : {500, 60, 7}) {
        counter.add(value);
        EXPECT_EQ(counter.roll(), value);
    }
    // Two closed periods are kept beside the open one, so the third roll dropped 500.
    counter.add(1000);
    EXPECT_EQ(counter.total(), 1067U);
    EXPECT_EQ(counter.sumRecent(1), 1000U);
    EXPECT_EQ(counter.sumRecent(2), 1007U);
    EXPECT_EQ(counter.sumRecent(3), 1067U);
    counter.reset();
    EXPECT_EQ(counter.total(), 0U);
}

TEST(TimeWindowCounter, GivesTheRateSinceTheStartAndThenOverTheSpan) {
    TimeWindowCounter counter(3);
    counter.add(1'000'000, 375'000);
    EXPECT_EQ(counter.getRate(1'000'000), 0);
    // 375000 bytes are 3000000 bits, taken over one second since the first sample and then over
    // three. At 4000001 the sample drops out of the span. The later 375 bytes are spread over the
    // full span at once: 3000 / 3 = 1000.
    EXPECT_EQ(counter.getRate(2'000'000), 3'000'000);
    EXPECT_EQ(counter.getRate(4'000'000), 1'000'000);
    EXPECT_EQ(counter.getRate(4'000'001), 0);
    counter.add(9'000'000, 375);
    EXPECT_EQ(counter.getRate(9'000'000), 1000);
}

TEST(MinMaxStat, RestartsAfterZeroAndIgnoresSamplesWhileFrozen) {
    AttachedHost host;
    MinMaxStat stat;
    // The 0 wipes out 99 and is not kept as the minimum, so Min and Max come from 5, 3 and 9,
    // while Num counts all five.
    for (const u32 value : {99, 0, 5, 3, 9}) {
        EXPECT_TRUE(stat.add(value));
    }
    StringBuilder json;
    EXPECT_STREQ(stat.toJson(json).c_str(), R"({"Min": 3, "Max": 9, "Total": 6, "Num": 5})");
    stat.resetAndFreeze();
    EXPECT_FALSE(stat.add(1));
    stat.clear();
    EXPECT_TRUE(stat.add(1));
}

TEST(ExpFilter, WeighsSamplesByTheirExponent) {
    ExpFilter filter(0.5F, 19);
    EXPECT_FLOAT_EQ(filter.apply(1, 10), 10);
    EXPECT_FLOAT_EQ(filter.apply(1, 20), 15);
    // The exponent raises the weight of the old value: 0.5 squared gives 0.25 * 15 + 0.75 * 20 =
    // 18.75. The last result would be 54.375 and is capped at 19.
    EXPECT_FLOAT_EQ(filter.apply(2, 20), 18.75F);
    EXPECT_FLOAT_EQ(filter.apply(1, 90), 19);
}

TEST(RttEstimator, SmoothsSamplesIntoTimeOuts) {
    RttEstimator estimator;
    const auto figures = [&] {
        return std::vector{estimator.getSrtt(), estimator.getRttVarTerm(), estimator.getRto(),
                           estimator.getLongTimeout()};
    };
    estimator.onRtt(100, 0, 1);
    EXPECT_THAT(figures(), ElementsAre(100, 200, 300, 4875));
    estimator.onRtt(200, 20, 2);
    EXPECT_THAT(figures(), ElementsAre(112, 224, 336, (7 * 4875 + 20 * 336) / 8));
    estimator.smooth(9000);
    estimator.smooth(1000);
    EXPECT_EQ(estimator.getLongTimeout(), 8000U);
    estimator.reset();
    EXPECT_THAT(figures(), ElementsAre(0, 20, 80, 5000));
    estimator.onRtt(1000, 0, 3);
    EXPECT_EQ(estimator.getRttVarTerm(), 500U + 600U);
}

TEST(RttEstimator, BelievesSpikesOnlyWhenElevenComeWithinFiveSeconds) {
    EXPECT_TRUE(isRttSpike(100, 501) && isRttSpike(40, 541));
    EXPECT_FALSE(isRttSpike(100, 500) || isRttSpike(40, 540) || isRttSpike(0, 9999));

    AttachedHost host;
    RttEstimator estimator;
    estimator.setOwnerId(42);
    estimator.onRtt(100, 0, 1000);
    EXPECT_FALSE(estimator.onRtt(700, 0, 1000));
    EXPECT_FALSE(estimator.onRtt(700, 0, 6001));
    EXPECT_EQ(
        host.countLogLines("42 recv invalid down link rtt, max 100, rtt 700, consistantNum 0"), 1U);
    // Ten spikes at 7000 and one at 12000, exactly 5000 ms later, make the eleven; the one at 6001
    // does not count. All eleven are then smoothed in, each leaving 7/8 of the distance to 700,
    // which gives about 562.
    for (int spike = 0; spike < 10; ++spike) {
        EXPECT_FALSE(estimator.onRtt(700, 0, 7000));
    }
    EXPECT_EQ(estimator.getSrtt(), 100U);
    EXPECT_TRUE(estimator.onRtt(700, 0, 12000));
    EXPECT_NEAR(estimator.getSrtt(), 700 - 600 * std::pow(7 / 8.0, 11), 4);
}

TEST(FlowCounter, LogsEachKeyAndTheTotalsOncePerMinute) {
    AttachedHost host;
    const u32 start = host.clock().now();
    FlowCounter counter;
    counter.add(9, 9, 99);
    counter.reset();
    // The flow log splits a key into bytes, 0x2a02 into 42 and 2. printFlow() ends the period and
    // starts the next, so the later total covers 5 ms and one call.
    counter.add(0x2a02, 100, 0);
    counter.add(0x2a02, 50, 7);
    counter.add(0x0105, 10, 3);
    EXPECT_FALSE(counter.isPeriodOver(start + 59999));
    EXPECT_TRUE(counter.isPeriodOver(start + 60000));
    counter.printFlow("[t]", start + 60000);
    EXPECT_FALSE(counter.isPeriodOver(start + 60001));
    counter.add(12, 1, 0);
    counter.printTimes("[t]", start + 60005);
    EXPECT_THAT(
        host.log().all(),
        ElementsAre(EndsWith("[t] data flow : uri 1 5, flow 10, times 1"),
                    EndsWith("[t] data flow : uri 42 2, flow 150, times 2"),
                    EndsWith("past 60000 flow 160 times 3 maxTimeWait 7 maxTimeWaitUri 42 2"),
                    EndsWith("[t] times info : 12 1"), EndsWith("[t] total in past 5 times 1")));
}

TEST(VideoQualityFields, MovesTheKnownKeysAndLeavesTheRest) {
    std::map<u32, u32> statistics = {{523, 7},  {524, 0}, {530, 1},   {536, 9},
                                     {540, 17}, {571, 1}, {1032, 350}};
    std::map<std::string, std::string> texts;
    std::map<std::string, int> numbers;
    // 523 comes back as 525, 530 stays, and the other keys leave the statistics. The watch delay
    // is taken from the maps in the second argument, not from the 1 stored under 571 in the first.
    buildVideoQualityReport(statistics, {{1, {{571, 10}}}, {2, {{571, 20}}}}, texts, numbers);
    EXPECT_THAT(statistics, ElementsAre(Pair(525, 7), Pair(530, 1)));
    EXPECT_THAT(texts, ElementsAre(Pair("reason", "17"), Pair("theoryP2p", "1")));
    EXPECT_THAT(numbers,
                ElementsAre(Pair("video_bad_quality_ratio", 100), Pair("video_late_play_ratio", 0),
                            Pair("video_load_time", 350), Pair("video_watch_delay", 20)));
}

}  // namespace
}  // namespace VXMediaTrans
