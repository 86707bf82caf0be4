/*
 * Checks the smoothed round trip and the timeouts derived from it, by feeding samples in order.
 */
#include "video/link/video_rto_calculator.h"

#include <gtest/gtest.h>

#include "video/link/video_proxy_config.h"

namespace VXMediaTrans {
namespace {

TEST(VideoRtoCalculator, SmoothsSamplesIntoTwoTimeouts) {
    VideoProxyConfig config;
    config.setConfigs({{67, 0x20001}});  // the second factor is 2
    VideoRtoCalculator calculator;
    calculator.update(VideoRtoCalculator::kNoSample, config);
    EXPECT_EQ(calculator.getRto(), 150U);

    // The first sample sets the average to 200 and the deviation to half, 100: 200 + 4 * 100 and
    // 200 + 2 * 100.
    calculator.update(200, config);
    EXPECT_EQ(calculator.getRto(), 600U);
    EXPECT_EQ(calculator.getRto2(), 400U);

    // (7 * 200 + 100) / 8 is 187 rounded down; the deviation stays 100.
    calculator.update(100, config);
    EXPECT_EQ(calculator.getSrtt(), 187U);
    EXPECT_EQ(calculator.getRto(), 587U);
}

TEST(VideoRtoCalculator, KeepsTheDeviationTermWithinItsMargins) {
    const VideoProxyConfig config;
    VideoRtoCalculator calculator;
    EXPECT_EQ(calculator.calcRto(config), 10U + 60);
    // Three times the sample, as above, would be 1800; the bound holds it to 900.
    calculator.update(600, config);
    EXPECT_EQ(calculator.calcRto(config), 300U + 600);
}

}  // namespace
}  // namespace VXMediaTrans
