/*
 * Checks how VideoUploadPreparer turns an encoded frame into packets: their sizes, numbering,
 * flags, due times and the frame types they report. The preparer keeps its frame and sequence
 * counters and the recent frame types between calls, so within a test the order of the prepare
 * calls decides the expected numbers.
 */
#include "video/uplink/video_upload_preparer.h"

#include <numeric>

#include <gtest/gtest.h>

#include "core/requests/request_records.h"
#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

constexpr u32 kNow = 5000;
constexpr u32 kPayloadSize = 1000;

class VideoUploadPreparerTest : public testing::Test {
protected:
    static VideoFrameRequest frameOf(u32 size, u32 type = host::mediaEngine().getPFrameType()) {
        VideoFrameRequest frame;
        frame.m_data = HostBuffer::allocate(size);
        // The bytes count up and wrap at 256, so packets joined in the wrong order or with bytes
        // missing show up in the comparison.
        std::iota(frame.m_data.data(), frame.m_data.data() + size, u8{0});
        frame.m_frameType = type;
        return frame;
    }

    auto prepare(const VideoFrameRequest& frame) {
        return m_preparer.prepare(frame, m_settings, kNow);
    }

    AttachedHost m_host;
    VideoUploadPreparer::Settings m_settings{
        .m_streamGroupId = {}, .m_payloadSize = kPayloadSize, .m_spreadMs = 30};
    VideoUploadPreparer m_preparer;
};

TEST_F(VideoUploadPreparerTest, CutsFramesIntoNearEqualPackets) {
    // The count is size / 1000 + 1, so an exact multiple gets one more packet: 1000 makes two of
    // 500. The remainder goes to the first packets, one byte each.
    const std::pair<u32, std::vector<std::size_t>> cases[] = {
        {1, {1}},
        {999, {999}},
        {1000, {500, 500}},
        {2000, {667, 667, 666}},
        {2500, {834, 833, 833}},
    };
    for (const auto& [size, expected] : cases) {
        SCOPED_TRACE(size);
        const VideoFrameRequest frame = frameOf(size);
        std::vector<std::size_t> sizes;
        std::vector<u8> joined;
        for (const auto& packet : prepare(frame)) {
            EXPECT_EQ(packet->m_packetCount, expected.size());
            sizes.push_back(packet->m_payload.size());
            joined.insert(joined.end(), packet->m_payload.begin(), packet->m_payload.end());
        }
        EXPECT_EQ(sizes, expected);
        EXPECT_TRUE(std::ranges::equal(joined, frame.m_data.bytes()));
    }
}

TEST_F(VideoUploadPreparerTest, MarksTheEndsOfAFrameAndSpreadsItsPackets) {
    const auto packets = prepare(frameOf(2500));
    ASSERT_EQ(packets.size(), 3U);
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(packets[i]->m_seq, 2 + 2 * i);
        // Only the first packet of the frame has the 0x1000 bit.
        EXPECT_EQ(packets[i]->m_flags, i == 0 ? 0x1101 : 0x0101);
        EXPECT_EQ(packets[i]->m_isLastOfFrame, i == 2);
        // The spread of 30 ms is shared among 3 packets, 10 ms apart.
        EXPECT_EQ(packets[i]->m_dueTime, kNow + 10 * i);
    }
}

TEST_F(VideoUploadPreparerTest, LeavesGapsForDroppedFramesAndRestarts) {
    using Numbers = std::pair<u32, u32>;
    const auto nextFrameIdAndSeq = [this] {
        const auto packets = prepare(frameOf(10));
        return Numbers(packets.at(0)->m_frameId, packets.at(0)->m_seq);
    };
    EXPECT_EQ(nextFrameIdAndSeq(), Numbers(1, 2));

    // A dropped frame uses up its numbers as if sent: frame id 2 and, for three packets, 4, 6 and
    // 8.
    const auto [first, last] = m_preparer.reserveSequenceRange(frameOf(2500), kPayloadSize);
    EXPECT_EQ(Numbers(first, last), Numbers(4, 8));
    EXPECT_EQ(nextFrameIdAndSeq(), Numbers(3, 10));

    m_preparer.restart();
    // A restart skips 1000 in both counters: the next would have been 4 and 12.
    EXPECT_EQ(nextFrameIdAndSeq(), Numbers(1004, 1012));

    m_settings.m_leavesFrameIdOpen = true;
    // The frame id is left at 0, while the sequence goes on.
    EXPECT_EQ(nextFrameIdAndSeq(), Numbers(0, 1014));
}

TEST_F(VideoUploadPreparerTest, SendsOnlyIdrFramesAsKeyFrames) {
    IHostMediaEngine& engine = host::mediaEngine();
    const u32 p = engine.getPFrameType();
    const u32 b = engine.getBFrameType();
    prepare(frameOf(10, b));
    prepare(frameOf(10, engine.getIdrFrameType()));
    prepare(frameOf(10, engine.getIFrameType()));
    const auto packets = prepare(frameOf(10, b));
    EXPECT_EQ(packets.at(0)->m_netFrameType, b << 6 | 0 << 4 | p << 2 | b);
    EXPECT_EQ(packets.at(0)->m_lastKeyFrameId, 3U);
}

}  // namespace
}  // namespace VXMediaTrans
