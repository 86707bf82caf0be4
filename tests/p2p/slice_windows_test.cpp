/*
 * These tests pin the edges of the sliding windows that remember sequence numbers: flags by
 * sequence, ranges with gaps, frame stamps, and the stores of recent slices and packets. Most of
 * them place numbers exactly at a limit and one past it. The CDN slice store shares a flag window
 * with its caller, so marks made through either are seen by both.
 */
#include <gtest/gtest.h>

#include "p2p/resend/seq_range_tracker.h"
#include "p2p/resend/seq_stamp_map.h"
#include "p2p/store/p2p_cdn_stream_receiver.h"
#include "p2p/store/p2p_stream_receiver.h"
#include "protocol/messages/slice.h"

namespace VXMediaTrans {
namespace {

P2PCdnStreamDataPacket sliceAt(u64 seq) {
    P2PCdnStreamDataPacket slice;
    slice.m_sliceSeq = seq;
    return slice;
}

TEST(SeqFlagsWindowTest, ForgetsWhatLeavesItAndNothingElse) {
    SeqFlagsWindow window;
    for (const u64 seq : {10, 20, 5}) {
        // 5 comes after 20 and is flagged late; 10 and 20 arrive in rising order and are not.
        window.markSlice(sliceAt(seq), 5, 1);
    }
    EXPECT_EQ(window.getFlags(10), SeqFlag::kArrived);
    EXPECT_EQ(window.getFlags(5), SeqFlag::kArrived | SeqFlag::kLate);
    EXPECT_FALSE(window.setIfInWindow(21, SeqFlag::kForwarded));

    // The newest number is now 16399, so a window of 16384 begins at 16: 10 has left it and 20
    // remains.
    window.mark(16384 + 15, SeqFlag::kResendRequested);
    EXPECT_EQ(window.getFlags(10), 0);
    // This number equals 10 modulo 16384, so a flag left over from 10 would show up here.
    EXPECT_EQ(window.getFlags(16384 + 10), 0);
    EXPECT_EQ(window.getFlags(20), SeqFlag::kArrived);
}

TEST(SeqFlagsWindowTest, RefusesFarSequencesUntilTheStreamHasPaused) {
    SeqFlagsWindow window;
    window.markSlice(sliceAt(50000), 0, 1000);
    // Up to 10 seconds after the last slice, numbers may lie at most 100000 ahead or 16383 behind
    // 50000. One millisecond later even 1 is accepted.
    EXPECT_TRUE(window.isInWindow(150000, 11000));
    EXPECT_FALSE(window.isInWindow(150001, 11000));
    EXPECT_TRUE(window.isInWindow(50000 - 16383, 11000));
    EXPECT_FALSE(window.isInWindow(50000 - 16384, 11000));
    EXPECT_TRUE(window.isInWindow(1, 11001));

    // The largest 64-bit number has no successor, so code that computes newest plus one would wrap
    // to 0 here.
    window.markSlice(sliceAt(~0ULL), 0, 11001);
    EXPECT_EQ(window.getFlags(~0ULL), SeqFlag::kArrived);
}

TEST(SeqRangeTrackerTest, StartsOverAfterALeap) {
    SeqRangeTracker tracker;
    EXPECT_FALSE(tracker.update(1000, 0));
    // 480 and 1520 lie 520 away from the known range and each leave a gap behind. 1100 falls
    // inside a gap that is already known.
    EXPECT_TRUE(tracker.update(480, 0));
    EXPECT_TRUE(tracker.update(1520, 0));
    EXPECT_FALSE(tracker.update(1100, 1100));
    EXPECT_TRUE(tracker.isSeqWanted(1101, 1100));

    // 2041 is 521 past 1520, one too far, so the tracker starts over there. 2040 then touches 2041
    // and leaves no gap, and the old gap around 1101 is forgotten.
    EXPECT_FALSE(tracker.update(2041, 0));
    EXPECT_EQ(tracker.getMaxSeq(), 2041U);
    EXPECT_FALSE(tracker.update(2040, 0));
    EXPECT_FALSE(tracker.isSeqWanted(1101, 1100));
}

TEST(SeqStampMapTest, GuessesTheFrameOnlyNearKnownSlices) {
    SeqStampMap map(nullptr);
    map.add(10, 4);
    map.add(13, 5);
    map.add(23, 8);
    // The guesses all fit a known slice exactly two numbers away: two above shares its frame (15
    // from 13 gives 5), two below has the frame before (21 from 23 gives 7). 24, one above 23,
    // gets none.
    const std::pair<u64, std::optional<u32>> cases[] = {
        {7, {}}, {8, 3}, {11, 4}, {12, 4}, {13, 5}, {15, 5}, {18, {}}, {21, 7}, {24, {}}, {25, 8},
    };
    for (const auto& [seq, frameId] : cases) {
        EXPECT_EQ(map.lookupFrameIndex(seq), frameId) << seq;
    }
}

TEST(P2PCdnStreamReceiverTest, KeepsTheNewestSlicesAndCountsTheirCopies) {
    const auto window = std::make_shared<SeqFlagsWindow>();
    P2PCdnStreamReceiver history(1, window);
    const auto add = [&](u64 seq) {
        auto slice = ObjectPool<P2PCdnStreamDataPacket>::acquire();
        return history.add(seq, slice) != nullptr;
    };
    // That is 6001 slices for a store of 6000, so 100 is dropped and 99 is too old to enter.
    for (u64 seq = 100; seq <= 6100; ++seq) {
        ASSERT_TRUE(add(seq));
    }
    EXPECT_FALSE(add(99));
    EXPECT_EQ(history.getPiece(100), nullptr);
    EXPECT_NE(history.getPiece(101), nullptr);

    // The store holds no slice 7; these answers come from the shared flags alone. A resend request
    // does not count as an arrival, so the first copy is still the first.
    window->mark(7, SeqFlag::kResendRequested);
    EXPECT_EQ(history.markForwarded(7), Arrival::kFirst);
    window->markSlice(sliceAt(7), 0, 1);
    EXPECT_EQ(history.markForwarded(7), Arrival::kSecond);
    EXPECT_EQ(history.markForwarded(7), Arrival::kLater);
    // True although a resend was marked above: the two kinds of request are remembered separately.
    EXPECT_TRUE(history.markRequested(7));
    EXPECT_FALSE(history.markRequested(7));
}

// With peers the packets themselves are kept; without, only their resend marks, over the same
// newest 6000 sequence numbers.
TEST(P2PStreamReceiverTest, KeepsTheNewestPacketsOrTheirResendMarks) {
    for (const bool forPeers : {true, false}) {
        SCOPED_TRACE(forPeers ? "for peers" : "without peers");
        SeqFlagWindow window;
        P2PStreamReceiver history(1, window);
        const auto keep = [&](u32 seq, bool isResend) {
            auto packet = ObjectPool<PStreamData3>::acquire();
            packet->m_seq = seq;
            packet->m_isResend = isResend;
            packet->m_payload = "bytes";
            const bool kept = history.keep(seq, packet, forPeers);
            // A packet kept for peers is moved out of the caller's pointer. In every other case
            // the caller still has it.
            EXPECT_EQ(packet == nullptr, kept && forPeers) << seq;
            return kept;
        };
        // Every other sequence first; the gaps then fill late, as resends do.
        for (u32 seq = 1000; seq < 1000 + 4 * 3000; seq += 4) {
            ASSERT_TRUE(keep(seq, seq % 8 == 0));
        }
        ASSERT_TRUE(keep(1002, true));
        ASSERT_TRUE(keep(1006, false));
        ASSERT_TRUE(keep(1000, false));  // replaces the first
        // This brings the store to exactly 6000 entries, 1000 to 12998 in steps of two. Replacing
        // 1000 must not have counted as another entry.
        for (u32 seq = 1010; seq < 1000 + 4 * 3000; seq += 4) {
            ASSERT_TRUE(keep(seq, false));
        }
        EXPECT_FALSE(keep(999, true));   // older than all of a full history
        ASSERT_TRUE(keep(13000, true));  // drops the oldest, 1000
        const std::pair<u32, bool> cases[] = {
            {1000, false}, {1002, true}, {1004, false}, {1006, false}, {1008, true},
            {1010, false}, {1016, true}, {999, false},  {13000, true}, {13002, false},
        };
        for (const auto& [seq, isResend] : cases) {
            EXPECT_EQ(history.wasKeptAsResend(seq), isResend) << seq;
        }
        // Without peers the resend mark of 1002 is known, but there is no packet to return.
        EXPECT_EQ(history.getPiece(1002) != nullptr, forPeers);
        EXPECT_EQ(history.getPiece(1000), nullptr);

        history.reset();
        EXPECT_FALSE(history.wasKeptAsResend(1002));
    }
}

}  // namespace
}  // namespace VXMediaTrans
