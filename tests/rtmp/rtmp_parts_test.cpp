/*
 * Exercises parts of the RTMP upload one at a time: the bytes of FLV tags, the queue that merges
 * sound with video, two bit rate policies and the callback that counts send errors. The tag tests
 * compare plain byte lists. The queue tests push from the test's thread and wait for the insertion
 * callback before they pop. The policy and retry tests first start a `RunningModule`, whose host
 * supplies the clock and records the events and log lines they check.
 */
#include <algorithm>
#include <iterator>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rtmp/flow_control/fast_reacting_flow_control_policy.h"
#include "rtmp/flow_control/twfcp_flow_control_policy.h"
#include "rtmp/flv_tags.h"
#include "rtmp/queue/av_data_processor.h"
#include "rtmp/rtmp_helpercb.h"
#include "support/running_module.h"

namespace VXMediaTrans {
namespace {

using testing::ElementsAre;

// Keeps the announced bit rates in order, so that a test can compare the whole run of changes and
// not just where it ended.
struct BitrateRecorder : FlowControlCallbackBase {
    void onFlowControl(i32 bitrateBps) override { m_bitrates.push_back(bitrateBps); }
    std::vector<i32> m_bitrates;
};

TEST(FlvTags, H265FrameIsPinned) {
    const EncoderPacket packet{.m_data = {0xaa},
                               .m_type = EncoderPacket::Type::kH265,
                               .m_keyframe = true,
                               .m_ptsMs = 0x12345678 + 40,
                               .m_dtsMs = 0x12345678};
    // The low 24 bits of the time stamp come first and its top byte, 0x12, after them. The body is
    // 5 header bytes and 1 of payload, hence 6; the tag size adds the 11 bytes of the tag header,
    // hence 17. The offset 40 is pts less dts.
    const FlvTagBytes expected = {
        9, 0, 0, 6,                       // video, body size
        0x34, 0x56, 0x78, 0x12, 0, 0, 0,  // time stamp, its extension, stream id
        0x1c, 1, 0, 0, 40, 0xaa,          // key frame of codec 12, frame data, composition offset,
                                          // payload
        0, 0, 0, 17,                      // tag size
    };
    EXPECT_EQ(muxPacketTag(packet, false), expected);
}

TEST(FlvTags, AudioConfigPrefersTheExactRate) {
    // 48000 has index 3: its high bits give 0x10 | 1 = 0x11, its low bit and the two channels 0x80
    // | 0x10 = 0x90. Rates outside the table still get an index: 7999 that of 8000, and 6000 that
    // of 7350.
    for (const auto& [rate, index] :
         {std::pair{48000, 3}, {44100, 4}, {11025, 10}, {7999, 11}, {6000, 12}}) {
        EXPECT_THAT(buildAudioSpecificConfig(rate, 2),
                    ElementsAre(0x10 | index >> 1, (index & 1) << 7 | 2 << 3))
            << rate;
    }
}

TEST(RtmpQueue, StartsAtAKeyFrameAndHoldsBackTheNewestVideo) {
    const u8 bytes[] = {1};
    // Declared before the queue, so that it outlives the queue whose callback writes to it.
    standin::Recording<int> insertions;
    force::AVDataProcessor queue;
    queue.start();
    queue.setCallback([&] { insertions.add(0); });
    EXPECT_EQ(queue.pushVideoData({bytes, 0, 0, false}, RtmpEncodeType::kH265Encode), 0);
    EXPECT_FALSE(queue.pushAudioData({bytes, 0}));
    queue.pushVideoData({bytes, 0, 0, true}, RtmpEncodeType::kH265Encode);
    queue.pushVideoData({bytes, 20, 20, false}, RtmpEncodeType::kH265Encode);
    queue.pushAudioData({bytes, 12});
    queue.pushAudioData({bytes, 22});
    ASSERT_TRUE(insertions.waitForCount(4));

    // The key frame and the sound at 12 come out. The picture at 20 stays as the newest one, and
    // the sound at 22 lies behind it. The key frame went in with stamp 0 and comes out with 1.
    const auto ready = queue.pop();
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_EQ(ready.front().m_dtsMs, 1);
    EXPECT_EQ(ready.front().m_ptsMs, 1);
    EXPECT_EQ(ready.back().m_dtsMs, 12);
}

TEST(RtmpQueue, SendsTheSoundBeforeTheNewestVideoThoughTheVideoBeforeItHasGone) {
    // As at the end of a push: the last picture and some of the sound behind it have gone out
    // with a newer picture queued, when the rest of that sound comes.
    const u8 bytes[] = {1};
    standin::Recording<int> insertions;
    force::AVDataProcessor queue;
    queue.start();
    queue.setCallback([&] { insertions.add(0); });
    queue.pushVideoData({bytes, 0, 0, true}, RtmpEncodeType::kH265Encode);
    queue.pushAudioData({bytes, 10});
    queue.pushVideoData({bytes, 40, 40, false}, RtmpEncodeType::kH265Encode);
    ASSERT_TRUE(insertions.waitForCount(3));
    ASSERT_EQ(queue.pop().size(), 2u);

    queue.pushAudioData({bytes, 20});
    queue.pushAudioData({bytes, 30});
    ASSERT_TRUE(insertions.waitForCount(5));
    // The picture at 40 is still held, and both new sounds lie before it, so they need no further
    // picture to be released.
    const auto ready = queue.pop();
    std::vector<i64> stamps;
    std::ranges::transform(ready, std::back_inserter(stamps), &EncoderPacket::m_dtsMs);
    EXPECT_THAT(stamps, ElementsAre(20, 30));
}

TEST(RtmpFlowControl, FastReactingCutsAtOnceAndRaisesAfterTwentySeconds) {
    RunningModule module;
    u32 now = module.host().clock().now();
    const auto recorder = std::make_shared<BitrateRecorder>();
    force::FastReactingFlowControlPolicy policy(recorder);
    policy.setBitrates(300'000, 1'500'000, 800'000);
    // Two seconds of traffic: a rate in bits per second times 2 over 8 is a quarter of it in
    // bytes, so 700'000 becomes 175'000 bytes.
    const auto period = [&](i32 sentBps) {
        policy.onInput(1'000'000 / 4);
        policy.onSent(sentBps / 4);
        policy.tick(now += 2000);
    };
    period(700'000);
    for (int i = 0; i < 12; ++i) {
        period(960'000);
    }
    // The cut goes to four fifths of the 700'000 sent. The 24 seconds at 960'000 that follow bring
    // two raises of 150'000.
    EXPECT_THAT(recorder->m_bitrates, ElementsAre(560'000, 710'000, 860'000));
}

TEST(RtmpFlowControl, TwfcpCutsNineTimesInHeavyShortfall) {
    RunningModule module;
    const auto recorder = std::make_shared<BitrateRecorder>();
    TwfcpFlowControlPolicy policy(recorder);
    policy.setBitrates(1, 1'024'000, 1'024'000);
    policy.start();
    // Input arrives and nothing is reported as sent. 1'024'000 halved nine times is 2000, the last
    // rate expected.
    for (int second = 0; second < 30; ++second) {
        module.advanceSeconds(1);
        policy.onInput(100'000);
    }
    ASSERT_EQ(recorder->m_bitrates.size(), 9u);
    EXPECT_EQ(recorder->m_bitrates.back(), 2000);
}

TEST(RtmpRetries, TheFourthSendErrorInARowGoesToTheHost) {
    RunningModule module;
    auto& handovers = module.host().record<RtmpReconnectEvent>();
    RtmpHelpercb callback(1);
    callback.onCallback(RtmpResult::kConnectSuccess);
    for (int i = 0; i < 4; ++i) {
        // Checked before each error, so that a handover after the first, second or third fails the
        // test too.
        EXPECT_EQ(handovers.size(), 0u);
        callback.onCallback(RtmpResult::kSendError);
    }
    EXPECT_EQ(handovers.size(), 1u);
    EXPECT_EQ(module.host().countLogLines("send retry"), 3u);
}

}  // namespace
}  // namespace VXMediaTrans
