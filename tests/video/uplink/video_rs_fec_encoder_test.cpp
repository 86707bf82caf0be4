/*
 * Checks the parity that VideoRsFecEncoder makes for groups of packets. Packets are added with
 * sequence numbers two apart, and encode closes the group and returns its parity with the first
 * sequence number and the packet count, which a decoder needs to place the blocks.
 */
#include "video/uplink/send/video_rs_fec_encoder.h"

#include <gtest/gtest.h>

#include "foundation/fec/cauchy_codec.h"
#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

class VideoRsFecEncoderTest : public testing::Test {
protected:
    AttachedHost m_host;
    VideoRsFecEncoder m_encoder;
};

TEST_F(VideoRsFecEncoderTest, ParityRestoresLostBlocksPaddedWithZeros) {
    constexpr int kBlockSize = 24;
    std::vector<std::string> blocks = {"first", "the longest block", "third"};
    for (u32 i = 0; i < blocks.size(); ++i) {
        m_encoder.add(10 + 2 * i, blocks[i], 1);
        // Parity covers blocks of equal size: the longest has 17 bytes, padded to 24, as the
        // Cauchy code works on multiples of 8.
        blocks[i].resize(kBlockSize);
    }
    auto parity = m_encoder.encode(2);
    EXPECT_EQ(parity.m_firstSeq, 10U);
    EXPECT_EQ(parity.m_dataCount, 3);
    ASSERT_EQ(parity.m_blocks.size(), 2U);
    ASSERT_EQ(parity.m_blocks[0].size(), blocks[0].size());

    const auto bytes = [](std::string& block) { return reinterpret_cast<u8*>(block.data()); };
    // Blocks 0 and 1 are lost. Rows 0 to 2 are data and 3 and 4 parity; decoding writes the
    // restored data over the parity buffers.
    CauchyBlock arrived[] = {
        {bytes(blocks[2]), 2}, {bytes(parity.m_blocks[0]), 3}, {bytes(parity.m_blocks[1]), 4}};
    ASSERT_EQ(cauchy_256_decode(3, 2, arrived, kBlockSize), 0);
    EXPECT_EQ(parity.m_blocks[0], blocks[0]);
    EXPECT_EQ(parity.m_blocks[1], blocks[1]);
}

TEST_F(VideoRsFecEncoderTest, AGapStartsANewGroupAndItsTimeout) {
    m_encoder.add(2, "a", 100);
    m_encoder.add(6, "b", 500);
    m_encoder.add(8, "c", 900);
    // The second runs from "b" at 500: counted from "a" it would have ended at 1100, and "c" does
    // not restart it.
    EXPECT_FALSE(m_encoder.isTimedOut(1499));
    EXPECT_TRUE(m_encoder.isTimedOut(1500));
    const auto parity = m_encoder.encode(1);
    EXPECT_EQ(parity.m_firstSeq, 6U);
    EXPECT_EQ(parity.m_dataCount, 2);
}

TEST_F(VideoRsFecEncoderTest, EndsAGroupThatTheCodeCannotHoldWithoutParity) {
    const struct {
        u32 data;
        u32 parity;
        std::size_t expected;
    } cases[] = {{254, 1, 1}, {255, 1, 0}, {250, 6, 0}, {4, 0, 0}, {0, 1, 0}};
    u32 seq = 0;
    for (const auto& [data, parity, expected] : cases) {
        for (u32 i = 0; i < data; ++i) {
            // The numbers run on across cases, so it is encode, not a gap, that ends each group.
            m_encoder.add(seq += 2, "block", 1);
        }
        EXPECT_EQ(m_encoder.encode(parity).m_blocks.size(), expected) << data << '+' << parity;
        EXPECT_EQ(m_encoder.size(), 0U);
    }
}

}  // namespace
}  // namespace VXMediaTrans
