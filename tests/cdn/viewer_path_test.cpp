#include "standin/proxy/viewer_path.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <vector>

#include <gmock/gmock.h>

#include "standin/media_engine.h"

namespace VXMediaTrans::standin {
namespace {

using namespace std::chrono_literals;
using Clock = ViewerPath::Clock;

constexpr u32 kPayloadBytes = 1000;

/// One viewer's path, made short by the requests of a second that lost a third of what went out,
/// and kept short by a trial at a lower pace that lost nothing. Times are of the path's own
/// clock, which starts well in the past.
class ShortViewerPath : public testing::Test {
protected:
    void SetUp() override {
        for (u32 index = 0; index < 90; ++index) {
            offer(sound(m_soundSeq += 2), m_now);
        }
        for (u32 seq = 2; seq <= 60; seq += 2) {
            m_path.onRequested(sound(0).m_streamGroupId, seq);
        }
        tick(m_now);
        ASSERT_TRUE(m_path.isShort());
        // What the trial sends once the path's queue has settled, and the path takes whole, until
        // its verdict.
        tickUntil(m_now + 500ms);
        for (u32 index = 0; index < 30; ++index) {
            offer(sound(m_soundSeq += 2), m_now);
        }
        tickUntil(m_now + 1500ms);
        ASSERT_TRUE(m_path.isShort());
        m_sent.clear();
    }

    static PStreamData3 sound(u32 seq) {
        PStreamData3 packet;
        packet.m_streamGroupId.m_streamType = StreamGroupId::kAudio;
        packet.m_seq = seq;
        packet.m_flags = PStreamData3::kFirstSendFlags;
        packet.m_payload.assign(kPayloadBytes, 's');
        return packet;
    }

    /// A packet of a picture of `packetCount` packets.
    PStreamData3 picture(u32 frameId, u32 frameType, bool isFirst, u16 packetCount) {
        PStreamData3 packet;
        packet.m_streamGroupId.m_streamType = StreamGroupId::kVideo;
        packet.m_seq = m_pictureSeq += 2;
        packet.m_frameId = frameId;
        packet.m_netFrameType = static_cast<u8>(frameType);
        packet.m_flags = isFirst ? PStreamData3::kFirstSendFlags : PStreamData3::kSendFlags;
        packet.m_packetCount = packetCount;
        packet.m_payload.assign(kPayloadBytes, 'p');
        return packet;
    }

    bool offer(const PStreamData3& packet, Clock::time_point now) {
        return m_path.offer({.peer = {}, .packet = packet, .isLive = true}, now, send());
    }
    void tick(Clock::time_point now) { m_path.onTick(now, send()); }
    void tickUntil(Clock::time_point until) {
        while (m_now < until) {
            tick(m_now += 10ms);
        }
    }
    ViewerPath::Send send() {
        return [this](const Peer&, const PStreamData3& packet) { m_sent.push_back(packet); };
    }

    ViewerPath m_path;
    Clock::time_point m_now = Clock::now() - 60s;
    std::vector<PStreamData3> m_sent;
    u32 m_soundSeq = 0;
    u32 m_pictureSeq = 0;
};

TEST_F(ShortViewerPath, AKeyFrameWhoseFirstPacketCameLateLeavesItsGroupOut) {
    // A picture far larger than what the path carries in time: the rest of its group is left out.
    EXPECT_FALSE(offer(picture(10, MediaEngine::kPFrame, true, 2000), m_now));
    // The next key frame's second packet comes before its first, and is left out with the group.
    const PStreamData3 keyFirst = picture(11, MediaEngine::kIFrame, true, 2);
    EXPECT_FALSE(offer(picture(11, MediaEngine::kIFrame, false, 2), m_now));
    EXPECT_FALSE(offer(keyFirst, m_now));
    // The key frame cannot decode, nor what follows it before the next.
    EXPECT_FALSE(offer(picture(12, MediaEngine::kPFrame, true, 1), m_now));
    EXPECT_FALSE(offer(picture(13, MediaEngine::kPFrame, true, 1), m_now));
    EXPECT_TRUE(offer(picture(14, MediaEngine::kIFrame, true, 1), m_now));
    EXPECT_TRUE(offer(picture(15, MediaEngine::kPFrame, true, 1), m_now));
}

/// A pull is answered whatever was left out: the packet that it fetched is the viewer's from then
/// on, and a resend of it, should the pulled copy be lost, is answered, as the packets after it
/// tell that the proxy holds it.
TEST_F(ShortViewerPath, APacketLeftOutAndThenPulledIsTheViewersAgain) {
    const PStreamData3 leftOut = picture(10, MediaEngine::kPFrame, true, 2000);
    ASSERT_FALSE(offer(leftOut, m_now));
    const StreamGroupId& groupId = leftOut.m_streamGroupId;
    const u32 nextSeq = leftOut.m_seq + 2;
    ASSERT_EQ(m_path.withoutLeftOut(groupId, nextSeq, 1), 0U);

    PStreamData3 pulled = leftOut;
    pulled.m_flags |= PStreamData3::kFlagFastAccess;
    EXPECT_TRUE(m_path.offer({.peer = {}, .packet = pulled, .isLive = false}, m_now, send()));
    EXPECT_TRUE(m_path.onRequested(groupId, leftOut.m_seq)) << "its resend was refused";
    EXPECT_EQ(m_path.withoutLeftOut(groupId, nextSeq, 1), 1U) << "the bitmap after it lacks it";
}

/// A viewer whose answers come late asks for the same packets again and again; each waits behind
/// the pace once, and an answer that cannot be out within a second is dropped, as the viewer asks
/// again for what it still lacks: what waits for a short path stays bounded.
TEST_F(ShortViewerPath, AnAnswerWaitsOnceAndNoLongerThanASecond) {
    const auto answer = [](PStreamData3 packet) {
        packet.m_flags |= PStreamData3::kFlagResend;
        return ViewerPath::Outgoing{.peer = {}, .packet = std::move(packet), .isLive = false};
    };
    // Ten packets of sound asked for a hundred times a second, for five seconds.
    constexpr u32 kAskedFor = 10;
    for (int tick = 0; tick < 500; ++tick) {
        for (u32 seq = 2; seq <= kAskedFor * 2; seq += 2) {
            m_path.onRequested(sound(0).m_streamGroupId, seq);
            m_path.offer(answer(sound(seq)), m_now, send());
        }
        this->tick(m_now += 10ms);
    }
    ASSERT_TRUE(m_path.isShort());
    m_sent.clear();
    tickUntil(m_now + 3s);
    EXPECT_LE(m_sent.size(), kAskedFor) << "answers still went out after the viewer stopped asking";

    // Far more pictures asked for at once than the pace carries in a second.
    const Clock::time_point asked = m_now;
    u32 accepted = 0;
    for (u32 index = 0; index < 3000; ++index) {
        accepted +=
            m_path.offer(answer(picture(20, MediaEngine::kPFrame, false, 3000)), m_now, send()) ? 1
                                                                                                : 0;
    }
    EXPECT_LT(accepted, 3000U);
    m_sent.clear();
    std::optional<Clock::time_point> lastSent;
    while (m_now < asked + 3s) {
        const std::size_t before = m_sent.size();
        tick(m_now += 10ms);
        if (m_sent.size() != before) {
            lastSent = m_now;
        }
    }
    ASSERT_TRUE(lastSent);
    EXPECT_LE(*lastSent - asked, 1100ms) << "an answer went out long after it was asked for";
}

/// An answer for a picture completes one that went out already: it goes before the live pictures
/// that wait, after the sound.
TEST_F(ShortViewerPath, AnAnswerForAPictureGoesBeforeTheLivePicturesThatWait) {
    // More than the pace sends at once.
    for (u32 frameId = 30; frameId < 60; ++frameId) {
        ASSERT_TRUE(offer(
            picture(frameId, frameId == 30 ? MediaEngine::kIFrame : MediaEngine::kPFrame, true, 1),
            m_now));
    }
    m_sent.clear();
    PStreamData3 answer = picture(29, MediaEngine::kPFrame, false, 2);
    answer.m_flags |= PStreamData3::kFlagResend;
    ASSERT_TRUE(m_path.offer({.peer = {}, .packet = answer, .isLive = false}, m_now, send()));
    const PStreamData3 sound = this->sound(m_soundSeq += 2);
    ASSERT_TRUE(offer(sound, m_now));
    tickUntil(m_now + 1s);
    ASSERT_GE(m_sent.size(), 2U);
    EXPECT_EQ(m_sent[0].m_seq, sound.m_seq);
    EXPECT_EQ(m_sent[1].m_seq, answer.m_seq);
}

/// The short path above, offered more sound than any pace sends, so that what goes out is the
/// pace.
class PacedViewerPath : public ShortViewerPath {
protected:
    /// What went out in each 100 ms of `duration`; `m_sent` keeps the last 100 ms of it.
    std::vector<u64> saturate(Clock::duration duration) {
        std::vector<u64> bytesPer100Ms;
        for (const Clock::time_point until = m_now + duration; m_now < until;) {
            m_sent.clear();
            for (int step = 0; step < 10; ++step) {
                for (int packet = 0; packet < 10; ++packet) {
                    offer(sound(m_soundSeq += 2), m_now);
                }
                tick(m_now += 10ms);
            }
            u64 bytes = 0;
            for (const PStreamData3& packet : m_sent) {
                bytes += packet.m_payload.size();
            }
            bytesPer100Ms.push_back(bytes);
        }
        return bytesPer100Ms;
    }
};

TEST_F(PacedViewerPath, ARiseThatLostFallsBelowTheLastPaceThatLostNothingAndHoldsThere) {
    // A path that has lost nothing for a while rises faster and faster.
    const std::vector<u64> rising = saturate(1700ms);
    ASSERT_GT(rising[rising.size() - 4], rising[rising.size() - 10] * 3 / 2)
        << "the pace did not rise a while before";
    // The last rise lost much, but its requests have told only a little of it yet: the pace goes
    // under the last one that had lost nothing.
    const u64 lostNothing =
        *std::ranges::max_element(std::span(rising).subspan(rising.size() - 10, 4));
    ASSERT_GE(m_sent.size(), 15U);
    for (auto packet = m_sent.end() - 15; packet != m_sent.end(); ++packet) {
        m_path.onRequested(packet->m_streamGroupId, packet->m_seq);
    }
    // It holds there while the path's queue may still be draining what the rise sent into it.
    const std::vector<u64> after = saturate(1400ms);
    for (std::size_t index = 1; index < after.size(); ++index) {
        EXPECT_LT(after[index], lostNothing) << index * 100 << " ms after the loss";
        EXPECT_LE(after[index], after[1] + kPayloadBytes) << index * 100 << " ms after the loss";
    }
}

}  // namespace
}  // namespace VXMediaTrans::standin
