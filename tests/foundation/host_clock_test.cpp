/*
 * Checks that the shared last clock reading does not go back when readings overlap, yet does
 * follow a newly attached host whose clock is earlier.
 */
#include <utility>

#include <gtest/gtest.h>

#include "foundation/host.h"
#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

/// Stands for a thread that is suspended just after reading the clock, while another reads it too.
class OvertakingHost : public AttachedHost {
public:
    u32 getTickCount() override {
        const u32 reading = AttachedHost::getTickCount();
        // The flag is cleared before the nested reading, which comes back through this method and
        // would otherwise recurse without end.
        if (std::exchange(m_overtakesNext, false)) {
            clock().advance(10);
            host::tickCount();
        }
        return reading;
    }

    bool m_overtakesNext = false;
};

TEST(HostClock, ALateReadingDoesNotTurnTheLastOneBack) {
    OvertakingHost overtaking;
    const u32 start = host::tickCount();
    overtaking.clock().advance(5);
    overtaking.m_overtakesNext = true;
    // The outer call still returns its own reading, 5, although the nested one has already stored
    // 15.
    EXPECT_EQ(host::tickCount(), start + 5);
    EXPECT_EQ(host::lastTickCount(), start + 15);
}

TEST(HostClock, TheLastReadingFollowsANewHostWithAnEarlierClock) {
    for (const u32 startMs : {9000, 1000}) {
        const AttachedHost attached(startMs);
        host::tickCount();
        EXPECT_EQ(host::lastTickCount(), startMs);
    }
}

}  // namespace
}  // namespace VXMediaTrans
