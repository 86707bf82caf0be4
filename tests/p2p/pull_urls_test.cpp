/*
 * These tests check the text that goes into slice URLs and the clock that estimates server time.
 * Small formatting helpers are called directly with fixed inputs. One test opens a stream against
 * a local CDN and waits for the log line that shows the URL was made. The clock test feeds in
 * timed answers and reads back whether each was taken.
 */
#include "p2p/receiver/pull_urls.h"

#include <gmock/gmock.h>

#include "p2p/p2p_context.h"
#include "p2p/p2p_manager.h"
#include "p2p/receiver/cdn_server_clock.h"
#include "support/p2p_session.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

// A rate between the listed steps, such as 1234567, gets the same codes as rate 0: 0 for H.264 and
// 2 for H.265.
TEST(PullUrlsTest, NamesCodeRates) {
    const struct {
        u32 m_codeRate;
        u16 m_h264;
        u16 m_h265;
    } cases[] = {
        {0, 0, 2},           {1234567, 0, 2},        {4000000, 440, 540},
        {8000000, 480, 580}, {10000000, 1100, 4100},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(calcRateCode(each.m_codeRate, false), each.m_h264);
        EXPECT_EQ(calcRateCode(each.m_codeRate, true), each.m_h265);
    }
}

TEST(PullUrlsTest, NamesSubStreamsSlicesAndTheViewer) {
    EXPECT_EQ(subStreamListText(3, 0xFF), "0,1,2,");
    EXPECT_EQ(subStreamListText(64, 1ULL << 63 | 1ULL << 32), "32,63,");
    // Ranges count from the first slice in the list, so 105 prints as 5, and consecutive runs
    // collapse to first-last.
    EXPECT_EQ(sliceRangeText({5}), "0");
    EXPECT_EQ(sliceRangeText({100, 101, 102, 105, 107, 108}), "0-2,5,7-8");
    EXPECT_EQ(calcUrlUid(0xAB00000000000001, 0x103), 0x102ABULL + 3);
}

TEST(PullUrlsTest, LogsAndGivesAStreamsUrlWithoutItsQuery) {
    RunningModule module;
    standin::Host& host = module.host();
    standin::SliceCdn cdn{host.clock(), standin::programme::Kind::kMedia, p2p_session::kStreamId};
    module.join();
    p2p_session::openStream(module, cdn.baseUrl());
    ASSERT_TRUE(host.waitForLog("generateUrl cdnType"));

    const std::string shown = cdn.baseUrl() + "/room-5-show_413_0_10.slice";
    EXPECT_EQ(module.onTransportThread(
                  [] { return p2p::manager().getStreamUrl(p2p_session::kStreamId); }),
              shown);
    for (const std::string& line : host.log().all()) {
        if (line.find("generateUrl cdnType") != std::string::npos) {
            EXPECT_THAT(line, testing::EndsWith("url " + shown));
        }
    }
}

TEST(CdnServerClockTest, BelievesOnlyQuickAnswersOnceItKnowsWhatQuickIs) {
    CdnServerClock clock;
    u32 now = 1000;
    const auto believes = [&](u32 rttMs) {
        now += 1000;
        // The round trip is now minus the send stamp. An accepted answer moves the local stamp to
        // now, with half the trip added: 100 ms gives 50050.
        clock.sync(50000, now - rttMs, now);
        u32 localStamp = 0;
        u32 serverTime = 0;
        clock.get(localStamp, serverTime);
        return localStamp == now && serverTime == 50000 + rttMs / 2;
    };
    EXPECT_FALSE(believes(600001));
    for (int sample = 0; sample < 10; ++sample) {
        EXPECT_TRUE(believes(100));
    }
    EXPECT_FALSE(believes(130));
    EXPECT_TRUE(believes(120));
    // With the step inside believes, 61 seconds pass after the last accepted answer, and then even
    // 900 ms is taken.
    now += 60000;
    EXPECT_TRUE(believes(900));
}

}  // namespace
}  // namespace VXMediaTrans
