#include "foundation/sequence.h"

#include <gtest/gtest.h>

namespace VXMediaTrans {
namespace {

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

}  // namespace
}  // namespace VXMediaTrans
