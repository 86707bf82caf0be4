/*
 * Checks two ways of repairing lost audio with packets whose numbers rise in steps of 2. The
 * Reed-Solomon tests share a fixture where packets enter the sender's queue, encode() runs at
 * times set by hand, and the blocks go to the receiver, which lists what it restores. The XOR
 * tests have no sender and build their row and column parities themselves.
 */
#include <gtest/gtest.h>

#include "audio/audio_uplink_statics.h"
#include "audio/fec/audio_rs_fec_receiver.h"
#include "audio/fec/receiver_fec_block_map.h"
#include "audio/fec/rs_sender_fec_queue.h"
#include "protocol/messages/stream_data.h"
#include "protocol/messages/voice_repair.h"
#include "support/attached_host.h"

namespace VXMediaTrans {
namespace {

using namespace std::string_literals;

PStreamData3 packetOf(u32 seq) {
    PStreamData3 packet;
    packet.m_seq = seq;
    // The length depends on the number, 30 bytes for 10 and 38 for 18, so a restored packet must
    // get its own length back too.
    packet.m_payload.assign(20 + seq % 50, static_cast<char>(seq));
    return packet;
}

std::string codedForm(u32 seq) {
    return packToString(PStreamData3::kUri, u16{200}, packetOf(seq));
}

class AudioRsFecTest : public testing::Test {
protected:
    /// Opens a group of packets from 10 on.
    void queue(u32 count) {
        m_sender.SetParam({.m_enable = true,
                           .m_sourceCount = 1,
                           .m_timeoutMs = 60,
                           .m_lossOrN = 10,
                           .m_lossModel = true});
        // Adds count + 1 packets, since 8 stays outside the group: queue(5) leaves 10, 12, 14, 16
        // and 18 in it.
        for (u32 index = 0; index <= count; ++index) {
            m_sender.addPacket(packetOf(8 + 2 * index), 1000);
        }
    }

    AttachedHost m_host;
    AudioUplinkStatics m_statics;
    RsSenderFecQueue m_sender{77, m_statics};
    AudioRsFecReceiver m_receiver;
    RebuiltPackets m_rebuilt;
    bool m_resent = false;
};

TEST_F(AudioRsFecTest, TheSendersBlocksRestoreLostPackets) {
    queue(5);
    EXPECT_TRUE(m_sender.encode(1059).empty());
    const auto blocks = m_sender.encode(1060);
    ASSERT_GE(blocks.size(), 4U);
    EXPECT_EQ(blocks[0]->m_offsets, (std::vector<u8>{0, 2, 4, 6, 8}));

    // The receiver knows the stream by another id than the sender.
    m_receiver.addSourcePacket(m_rebuilt, 5, 12, codedForm(12), m_resent);
    for (const size_t index : {3, 0, 2}) {
        m_receiver.onFecData(m_rebuilt, 5, *blocks[index], m_resent);
    }
    // Packet 12 and three blocks are four pieces for a group of five, one too few. Packet 16 is
    // the fifth, so the last block is a spare and must not add a packet twice.
    EXPECT_TRUE(m_rebuilt.empty());
    m_receiver.addSourcePacket(m_rebuilt, 5, 16, codedForm(16), m_resent);
    m_receiver.onFecData(m_rebuilt, 5, *blocks[1], m_resent);
    EXPECT_EQ(m_rebuilt, (RebuiltPackets{codedForm(10), codedForm(14), codedForm(18)}));
}

TEST_F(AudioRsFecTest, AcknowledgedPacketsLeaveTheGroupAndDelayIt) {
    queue(4);
    PStreamDataAck3 ack;
    ack.m_seqNum = 12;
    // Bit 0 stands for the packet before 12, so 10 and 12 are acknowledged. What is left starts at
    // 14, and its blocks come at 1100 instead of 1060.
    ack.m_statusL = 1;
    m_sender.onAck(ack, 20, 1050);
    EXPECT_TRUE(m_sender.encode(1099).empty());
    EXPECT_EQ(m_sender.encode(1100).at(0)->m_firstSeq, 14U);
}

TEST_F(AudioRsFecTest, AGroupEndsBeforeItsOffsetsOverflow) {
    queue(130);
    // An offset is a u8, so the group ends with packet 264 at offset 254. It is given out without
    // the 60 ms wait, and 266 opens the next one.
    EXPECT_EQ(m_sender.encode(1000).at(0)->m_offsets.back(), 254);
    EXPECT_EQ(m_sender.encode(1060).at(0)->m_firstSeq, 10U + 256);
}

TEST_F(AudioRsFecTest, RefusesBlocksTooShortForAPacket) {
    PVeXaMediaRsFEC block;
    block.m_sourceCount = block.m_recoveryCount = block.m_index = 1;
    block.m_offsets = {0};
    for (const size_t size : {0, 8, 32, 41}) {
        block.m_block.assign(size, '\0');
        m_receiver.onFecData(m_rebuilt, 5, block, m_resent);
    }
    EXPECT_EQ(m_host.countLogLines("onFecData bad data"), 4U);
}

std::string parityOf(std::initializer_list<std::string> packets) {
    std::string parity;
    for (const std::string& packet : packets) {
        // Two length bytes, the high one first, are XORed along with the data; for "one" and
        // "fourth" the low one becomes 3 ^ 6 = 5. This form holds packets of up to 255 bytes.
        const std::string coded = std::string{'\0', static_cast<char>(packet.size())} + packet;
        parity.resize(std::max(parity.size(), coded.size()));
        for (size_t index = 0; index < coded.size(); ++index) {
            parity[index] ^= coded[index];
        }
    }
    return parity;
}

constexpr XorFecGeometry kRow{.m_cols = 3, .m_rows = 2, .m_parityType = 0};
constexpr XorFecGeometry kColumn{.m_cols = 3, .m_rows = 2, .m_parityType = 1};

TEST(AudioXorFecTest, ARebuiltPacketCompletesItsColumn) {
    AttachedHost host;
    ReceiverFECBlockMap fec;
    RebuiltPackets rebuilt;
    fec.onFecData(rebuilt, 1, kColumn, 2, parityOf({"one", "fourth"}));
    fec.onPacket(rebuilt, 1, 0, "zeros");
    fec.onPacket(rebuilt, 1, 4, "2");
    EXPECT_TRUE(rebuilt.empty());
    // The row covers packets 0, 2 and 4, the column 2 and 8. The row gives back 2, and only then
    // does the column lack a single packet.
    fec.onFecData(rebuilt, 1, kRow, 2, parityOf({"zeros", "one", "2"}));
    EXPECT_EQ(rebuilt, (RebuiltPackets{"one", "fourth"}));
}

TEST(AudioXorFecTest, CraftedParitiesRebuildNothing) {
    AttachedHost host;
    ReceiverFECBlockMap fec;
    RebuiltPackets rebuilt;
    fec.onFecData(rebuilt, 1, {.m_cols = 0}, 0, "abc");
    EXPECT_FALSE(fec.hasSpeaker(1));

    // Both lines through the one missing packet give it a length of 0.
    fec.onFecData(rebuilt, 1, kRow, 0, parityOf({"a", "b"}));
    fec.onFecData(rebuilt, 1, kColumn, 0, parityOf({"c"}));
    fec.onPacket(rebuilt, 1, 2, "a");
    fec.onPacket(rebuilt, 1, 4, "b");
    fec.onPacket(rebuilt, 1, 6, "c");
    // The lengths of "a" and "b" cancel out, so this prefix claims 65535 bytes for packet 0 while
    // one byte follows.
    fec.onFecData(rebuilt, 1, kRow, 0, "\xFF\xFF!"s);
    EXPECT_TRUE(rebuilt.empty());
}

}  // namespace
}  // namespace VXMediaTrans
