/*
 * Checks comparing and widening of 32-bit sequence numbers around the wrap with tables of cases,
 * each pair being compared in both orders.
 */
#include "foundation/sequence.h"

#include <gtest/gtest.h>

namespace VXMediaTrans {
namespace {

// Newer means ahead by 1 to 0x7ffffffe; from 0x7fffffff to 0x80000001 neither side is newer.
// 0x80000002 ahead counts as 0x7ffffffe behind.
TEST(Sequence, ComparesAcrossTheWrap) {
    const struct {
        u32 a, b;
        bool aIsNewer, bIsNewer;
    } cases[] = {
        {5, 5, false, false},          {0, 0xffffffff, true, false},  {0x7ffffffe, 0, true, false},
        {0x7fffffff, 0, false, false}, {0x80000000, 0, false, false}, {0x80000001, 0, false, false},
        {0x80000002, 0, false, true},
    };
    for (const auto& [a, b, aIsNewer, bIsNewer] : cases) {
        SCOPED_TRACE(a);
        EXPECT_EQ(seqNewer(a, b), aIsNewer);
        EXPECT_EQ(seqNewer(b, a), bIsNewer);
        EXPECT_EQ(seqNotOlder(a, b), aIsNewer || a == b);
    }
    EXPECT_TRUE(isSeqInRange(3, 0xfffffff0, 5));
    EXPECT_FALSE(isSeqInRange(6, 0xfffffff0, 5));
}

// The nearest number may be negative or lie a whole range lower: for 0x80000004, 0x380000004 is
// 0x80000001 ahead but 0x280000004 is 0x7fffffff behind, so the lower one wins.
TEST(Sequence, WidensToTheNearestNumberWithTheSameLowBits) {
    const struct {
        u32 value;
        i64 reference;
        i64 widened;
    } cases[] = {
        {10, 0, 10},
        {5, 0xfffffffe, 0x100000005},           // forward across the wrap
        {0xfffffffe, 0x100000005, 0xfffffffe},  // and back
        {0xfffffff0, 0, -16},
        {7, 0x300000003, 0x300000007},
        {0x80000004, 0x300000003, 0x280000004},  // more than half the range ahead is behind
    };
    for (const auto& [value, reference, widened] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(seqWiden(value, reference), widened);
    }
}

}  // namespace
}  // namespace VXMediaTrans
