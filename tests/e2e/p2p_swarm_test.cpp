// Viewers in processes of their own share a sliced stream, in real time.

#include <gmock/gmock.h>

#include "support/swarm.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;
using standin::programme::kFramesPerGop;
using testing::IsEmpty;

/// Waits until every viewer has played that frame.
bool allReach(const Swarm& swarm, u32 frame) {
    return Swarm::waitUntil(
        [&] {
            return std::ranges::all_of(swarm.uids(), [&](u64 uid) {
                const std::vector<u32> played = swarm.stateOf(uid).m_video;
                return !played.empty() && played.back() >= frame;
            });
        },
        60s);
}

void expectAllPlayedFrom(const Swarm& swarm, u32 frame) {
    for (const u64 uid : swarm.uids()) {
        const Swarm::ViewerState state = swarm.stateOf(uid);
        EXPECT_EQ(state.m_corruptFrames, 0U) << "viewer " << uid;
        EXPECT_THAT(p2p_session::missingFrames(state.m_video, frame), IsEmpty())
            << "viewer " << uid;
    }
}

TEST(P2PSwarmTest, FourViewersShareAStreamAndOutliveOneOfThem) {
    Swarm swarm(4, Swarm::Schedule::kByProxy);
    standin::SliceCdn& cdn = swarm.cdn();
    ASSERT_TRUE(allReach(swarm, 0));
    ASSERT_TRUE(allReach(swarm, cdn.frameCount() + 2 * kFramesPerGop));
    const u32 afterQuickStart = cdn.frameCount();

    // A viewer gives up the full pull once each of its sub-streams has a publisher.
    ASSERT_TRUE(Swarm::waitUntil([&] { return cdn.fullPullCount() <= 1; }, 90s));
    EXPECT_GE(cdn.subStreamPullCount(), 3U);
    const double share = swarm.measureCdnShare(5s);
    RecordProperty("cdn_percent", static_cast<int>(100 * share));
    EXPECT_LT(share, 0.85);
    ASSERT_TRUE(allReach(swarm, cdn.frameCount()));
    expectAllPlayedFrom(swarm, afterQuickStart);

    // Its subscribers give it up after ten seconds at the most.
    swarm.kill(swarm.busiestPublisher());
    const u32 afterRecovery = cdn.frameCount() + 12 * kFramesPerGop;
    ASSERT_TRUE(allReach(swarm, afterRecovery + 4 * kFramesPerGop));
    expectAllPlayedFrom(swarm, afterRecovery);
}

}  // namespace
}  // namespace VXMediaTrans
