/*
 * Checks the bookkeeping kept over 32-bit sequence numbers: a bounded set of the largest values, a
 * sliding window of flags and a logger of received ranges. The set runs beside a simple model with
 * a fixed random seed, so a failure repeats. In the window and logger cases each expected value
 * depends on the calls made before it.
 */
#include <random>
#include <set>

#include <gmock/gmock.h>

#include "foundation/largest_values.h"
#include "foundation/stats/seq_flag_window.h"
#include "foundation/stats/seq_recv_logger.h"
#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

using testing::EndsWith;

// Against an ordered set that drops its smallest value past the capacity: ascending runs, late
// values, repeats and values below everything held.
TEST(LargestValues, HoldsWhatAnOrderedSetOfTheLargestWould) {
    LargestValues<u32> values(50);
    std::set<u32> model;
    std::mt19937 random(7);
    const auto below = [&](u32 bound) { return static_cast<u32>(random() % bound); };
    u32 next = 1000;
    for (int i = 0; i < 3000; ++i) {
        const u32 pick = below(10);
        const u32 value = pick < 6 ? next++ : pick < 9 ? next - 1 - below(80) : 900;
        // A new value below a full set goes in and is erased at once, yet isNew stays true, so
        // insert() must return true for a value it does not keep.
        const bool isNew = model.insert(value).second;
        if (isNew && model.size() > 50) {
            model.erase(model.begin());
        }
        ASSERT_EQ(values.insert(value), isNew) << value;
        ASSERT_EQ(values.size(), model.size());
    }
    for (u32 value = 850; value < next + 5; ++value) {
        EXPECT_EQ(values.contains(value), model.contains(value)) << value;
    }
    values.clear();
    EXPECT_TRUE(values.insert(900));
}

TEST(SeqFlagWindow, APairOfSequenceNumbersSharesItsFlags) {
    SeqFlagWindow window;
    EXPECT_EQ(window.getFlags(1000), 0);
    window.markSeq(1000, 0x1);
    EXPECT_EQ(window.getFlags(1001), 0);
    window.markSeq(1001, 0x2);
    EXPECT_EQ(window.getFlags(1000), 0x3);
    EXPECT_FALSE(window.setFlags(1000, 0x3));
    EXPECT_TRUE(window.setFlags(1000, 0x201));
    EXPECT_TRUE(window.hasFlags(1001, 0x203));
    EXPECT_FALSE(window.hasFlags(1001, 0x5));
}

TEST(SeqFlagWindow, ArrivalsCarryLatenessAndResendMarks) {
    SeqFlagWindow window;
    window.markPacket(10, 0, 1);
    window.markPacket(12, 12, 1);
    window.markVideoPacket(14, {.m_uplink = true, .m_server = true}, 12, 1);
    window.markVideoPacket(16, {.m_downlink = true}, 20, 1);
    // All four values contain 0x161. 0x10 joins when the sequence number is not past the number
    // passed before the final 1, as with 12 and 12 but not 14 and 12. Uplink with server adds 0xa,
    // downlink 0x4.
    EXPECT_EQ(window.getFlags(10), 0x161);
    EXPECT_EQ(window.getFlags(12), 0x171);
    EXPECT_EQ(window.getFlags(14), 0x16b);
    EXPECT_EQ(window.getFlags(16), 0x175);
}

TEST(SeqFlagWindow, SlidingForgetsExactlyWhatFallsOut) {
    // A step of 1 moves the tail inside a pair; every run laps the ring and the 32-bit wrap.
    for (const u32 step : {1, 2, 7, 10000}) {
        SeqFlagWindow window;
        constexpr u32 kFirst = 0U - 50000;
        for (u32 offset = 0; offset < 100000; offset += step) {
            const u32 seq = kFirst + offset;
            // Each lap of 32768 has its own bit, so flags left from an earlier lap would show as
            // an extra bit.
            const u16 lapFlag = 1 << (offset / 32768);
            window.markSeq(seq, lapFlag);
            ASSERT_EQ(window.getFlags(seq), lapFlag) << step << " " << offset;
            // The oldest marked number still in reach: for step 7 it is 32766 / 7 * 7 = 32760
            // back.
            const u32 oldestKept = std::min(offset, 32766 / step * step);
            ASSERT_NE(window.getFlags(seq - oldestKept), 0) << step << " " << offset;
            ASSERT_EQ(window.getFlags(seq - 32767), 0);
        }
    }
}

TEST(SeqFlagWindow, IgnoresTheDistantPastAndRestartsAfterAJump) {
    SeqFlagWindow window;
    window.setFlagsAt(40000, 1000);
    // 7000 lies 33000 behind the head and 7233 lies 32767 behind, one past the reach of 32766, so
    // neither moves the tail.
    window.markSeq(7000, 0x1);
    EXPECT_FALSE(window.setFlags(7233, 0x1));
    EXPECT_EQ(window.getTailSeq(), 40000U);

    EXPECT_TRUE(window.isInWindow(40000 - 32766, 11000));
    EXPECT_FALSE(window.isInWindow(40000 - 32767, 11000));
    EXPECT_TRUE(window.isInWindow(140000, 11000));
    EXPECT_FALSE(window.isInWindow(140001, 11000));
    EXPECT_TRUE(window.isInWindow(140001, 11001));

    window.markSeq(40000 + 32768, 0x2);
    EXPECT_EQ(window.getTailSeq(), window.getHeadSeq());
    EXPECT_EQ(window.getFlags(40000 + 32768), 0x2);
    EXPECT_TRUE(window.isInWindow(1, 1000));
}

TEST(SeqRecvLogger, LogsTheRangeOfEachPeriod) {
    AttachedHost host;
    SeqRecvLogger logger(1000, "[a]", "b");
    logger.onSeq(5, 100);
    logger.onSeq(9, 1100);
    // 1100 is exactly 1000 after the start and keeps the period open; 1101 closes it and still
    // counts 7. So num is 9 - 5 = 4 while total is 3.
    logger.onSeq(7, 1101);
    logger.onSeq(11, 1200);
    logger.flush(1301);
    EXPECT_THAT(
        host.log().all(),
        testing::ElementsAre(EndsWith("[a] b recv first seq 5"),
                             EndsWith("[a] b in past 1001 ms, seq [5, 9] num 4, total 3"),
                             EndsWith("[a] b in past 200 ms, seq [11, 11] num 0, total 1 END")));
}

}  // namespace
}  // namespace VXMediaTrans
