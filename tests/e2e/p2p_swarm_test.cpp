// Viewers in processes of their own share a sliced stream, in real time.

#include <gmock/gmock.h>

#include "support/swarm.h"

namespace VXMediaTrans {
namespace {

using namespace std::chrono_literals;
namespace programme = standin::programme;
using programme::kFramesPerGop;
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
        const u32 firstAudio = programme::firstAudioFrameOf(frame);
        ASSERT_FALSE(state.m_audio.empty()) << "viewer " << uid;
        EXPECT_GT(state.m_audio.back(), firstAudio) << "viewer " << uid;
        EXPECT_THAT(p2p_session::missingFrames(state.m_audio, firstAudio), IsEmpty())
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

    // Its subscribers give it up after ten seconds at the most, and meanwhile pull what it owes
    // them from the CDN: nothing is lost.
    swarm.kill(swarm.busiestPublisher());
    ASSERT_TRUE(allReach(swarm, cdn.frameCount() + 16 * kFramesPerGop));
    expectAllPlayedFrom(swarm, afterQuickStart);
}

}  // namespace
}  // namespace VXMediaTrans
